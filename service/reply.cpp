/*
 * Builds the service's JSON replies. program_reply shapes data by service path, and api_reply
 * gives one flat object. Both pass every cover, video, image and music address through
 * Publisher::address, so an address needing headers comes back as a signed relay link, while
 * "source" keeps the site's own addresses. An Error outcome becomes its error row's code and
 * message: empty data for the program, site, error name and detail for the API. dump_json and
 * gzip_compress then turn a reply into bytes for the wire.
 */
#include "service/reply.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "net/fetch.h"
#include "service/errors.h"
#include "service/registry.h"

namespace service {
namespace {

using nlohmann::json;

// A work with both videos and images counts as a video post; only images with no video at all make
// a picture post.
bool image_post(const Work& work) {
  return work.videos.empty() && !work.images.empty();
}

json error_members(const Error& error) {
  const ErrorRow& row = error_row(error.kind);
  // retry_after is added only for risk_control errors with a positive wait, so other rows never
  // carry the member.
  json reply = {{"code", row.code}, {"msg", row.message}};
  if (error.kind == ErrorKind::risk_control && error.retry_after_s > 0)
    reply["retry_after"] = error.retry_after_s;
  return reply;
}

// The success message, with the work's notice after it when it has one (an address that may
// still carry the watermark is said so, not passed off as clean).
std::string success_message(const Work& work) {
  std::string message(image_post(work) ? kImagePostMessage : kOkMessage);
  // The notice follows a full-width semicolon, so "msg" stays one sentence-like text rather than
  // gaining a new member.
  if (!work.notice.empty()) message += "；" + work.notice;
  return message;
}

}  // namespace

// Matched exactly: "/video/huoshan/" or any other spelling falls through to single.
ReplyShape reply_shape(std::string_view service_path) {
  if (service_path == "/video/huoshan") return ReplyShape::list;
  if (service_path == "/video/toutiao") return ReplyShape::download_list;
  return ReplyShape::single;
}

std::string Publisher::address(const Media& media) const {
  // An empty url, media with no headers, a disabled relay or missing keys all return media.url as
  // it is. The token's expiry is now + kRelayLifetimeS, so the same media yields a different
  // address when Publisher::now changes.
  if (media.url.empty() || media.headers.empty() || !relay || !keys) return media.url;
  return base + "/relay/" +
         make_relay_token(
             *keys,
             RelayTarget{.url = media.url, .headers = media.headers, .expires = now + kRelayLifetimeS});
}

int reply_code(const Outcome& outcome) {
  if (const Error* error = std::get_if<Error>(&outcome)) return error_row(error->kind).code;
  return image_post(std::get<Work>(outcome)) ? kImagePostCode : kOkCode;
}

json program_reply(std::string_view service_path, const Outcome& outcome, const Publisher& publisher) {
  if (const Error* error = std::get_if<Error>(&outcome)) {
    json reply = error_members(*error);
    reply["data"] = json::object();
    return reply;
  }
  const Work& work = std::get<Work>(outcome);
  const ReplyShape shape = reply_shape(service_path);
  json data = json::object();
  data["text"] = work.title;
  const std::string cover = publisher.address(work.cover);
  // Huoshan's list shape repeats the one cover, e.g. "c" becomes ["c","c"], so both indexes the
  // program reads resolve.
  data["cover"] = shape == ReplyShape::list ? json::array({cover, cover}) : json(cover);

  json addresses = json::array();
  json source = json::array();
  for (const Media& video : work.videos) {
    addresses.push_back(publisher.address(video));
    // source always records the upstream url, never the relay link, even when addresses differs.
    source.push_back(video.url);
  }
  switch (shape) {
    case ReplyShape::single:
      // The single shape shows only the first video; further videos are dropped, and no videos
      // gives "".
      data["video"] = addresses.empty() ? json("") : addresses.front();
      break;
    case ReplyShape::list:
      data["video"] = addresses;
      break;
    case ReplyShape::download_list: {
      json download = json::array();
      for (const json& address : addresses)
        download.push_back({{"url", address}});
      data["video"] = {{"download", download}};
      break;
    }
  }
  json images = json::array();
  for (const Media& image : work.images)
    images.push_back(publisher.address(image));
  data["images"] = images;
  data["music"] = publisher.address(work.music);
  data["author"] = work.author;
  data["source"] = source;
  data["site"] = site_name(service_path);

  const bool pictures = image_post(work);
  return {{"code", pictures ? kImagePostCode : kOkCode}, {"msg", success_message(work)}, {"data", data}};
}

json api_reply(std::string_view site, const Outcome& outcome, const Publisher& publisher) {
  if (const Error* error = std::get_if<Error>(&outcome)) {
    json reply = error_members(*error);
    reply["site"] = site;
    reply["error"] = error_row(error->kind).name;
    reply["detail"] = error->detail;
    return reply;
  }
  const Work& work = std::get<Work>(outcome);
  json videos = json::array();
  json source = json::array();
  for (const Media& video : work.videos) {
    videos.push_back(publisher.address(video));
    source.push_back(video.url);
  }
  json images = json::array();
  for (const Media& image : work.images)
    images.push_back(publisher.address(image));
  const bool pictures = image_post(work);
  return {{"code", pictures ? kImagePostCode : kOkCode},
          {"msg", success_message(work)},
          {"site", site},
          {"id", work.id},
          {"title", work.title},
          {"cover", publisher.address(work.cover)},
          {"videos", videos},
          {"images", images},
          {"music", publisher.address(work.music)},
          {"author", work.author},
          {"source", source},
          {"route", work.route}};
}

std::string dump_json(const nlohmann::json& json) {
  // Compact output (indent -1) with ensure_ascii false, so non-ASCII text stays UTF-8; replace
  // swaps invalid bytes instead of throwing.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string gzip_compress(std::string_view data) {
  z_stream stream{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound plus a margin is enough for the whole stream, so one Z_FINISH call must end it;
  // any other status throws rather than returning a truncated body.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream's state.
  const std::size_t written = stream.total_out;
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(written);
  return out;
}

}  // namespace service
