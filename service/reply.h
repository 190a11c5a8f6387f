#pragma once
// The JSON the service answers with.
//
// The program's replies: {"code", "msg", "data"} with data in the shape its site row reads:
//   title        data.text
//   cover        data.cover            (Huoshan: an array; the parse shows [1], the download takes [0])
//   addresses    data.video            (one text; Huoshan: an array of texts)
//                data.video.download[i].url   (Toutiao)
// plus images, music, author, source (the original addresses) and site. A failure carries no
// address at all: data is empty.
//
// The API's replies: {"code", "msg", "site", "id", "title", "cover", "videos", "images", "music",
// "author", "source", "route"}, and on failure "error" and "detail". "id" is the site's own id of
// the work, "" when the site names none (kept, so a client reads one shape). "route" names the
// site's route that answered, so a maintainer sees which fallback a site is living on.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/extractor.h"
#include "service/keys.h"

namespace service {

enum class ReplyShape { single, list, download_list };

// The shape the program reads for a service path; single for any path it does not know.
ReplyShape reply_shape(std::string_view service_path);

// Turns a work's addresses into the ones a client can fetch: an address whose host needs
// headers goes through this service's relay (when it is on), signed with its key.
struct Publisher {
  const Keys* keys = nullptr;
  std::string base{};  // "http://host:port" of this service as the client reached it
  bool relay = true;
  std::int64_t now = 0;  // Unix seconds

  std::string address(const Media& media) const;
};

nlohmann::json program_reply(std::string_view service_path, const Outcome& outcome,
                             const Publisher& publisher);
nlohmann::json api_reply(std::string_view site, const Outcome& outcome, const Publisher& publisher);

// The code and message of an outcome: 200, 201 for a picture post, an error's row otherwise.
int reply_code(const Outcome& outcome);

// UTF-8 JSON text; invalid UTF-8 from a site is replaced, never passed on.
std::string dump_json(const nlohmann::json& json);

// A gzip stream (RFC 1952) of `data`.
std::string gzip_compress(std::string_view data);

}  // namespace service
