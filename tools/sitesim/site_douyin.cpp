// Douyin as it answered in 2026: short links on v.douyin.com and jx.douyin.com, the slidesinfo API
// (D1), the share page (D2) that mostly keeps _ROUTER_DATA.loaderData without videoInfoRes, the
// guest-ttwid detail API (D3) with its 2026 items (CDN and www.douyin.com play addresses, the
// watermarked download, image posts marked by media_type), the play endpoints' 302 to the CDN, and
// a CDN that refuses a request without the www.douyin.com Referer. A few works keep the 2025 page
// with videoInfoRes, so the page route stays exercised.

#include <algorithm>
#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// The two video CDN hosts, both checked for the Referer prefix in handle. douyin_play_target
// always uses kVodHost; the best gear's first address and live_clip use kVodHostA.
constexpr std::string_view kVodHost = "v3-web.douyinvod.com";
constexpr std::string_view kVodHostA = "v26-weba.douyinvod.com";
// A CDN request whose Referer does not begin with this string gets 403. video_expect names it as
// the media header a client has to send.
constexpr std::string_view kCdnReferer = "https://www.douyin.com/";
// Prefix of music addresses. Joined with kSilentMusic it forms the text note's placeholder, which
// images_expect leaves out of the expected music.
constexpr std::string_view kMusicHost = "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/";
constexpr std::string_view kSilentMusic = "images_no_sound_volume_audio_file.mp3";

// Picks, per work, how each route answers. slidesinfo, share and detail branch on it, and works()
// maps it to the catalogue's kind and expect.
enum class Shape {
  video,       // D1's playwm item; D3's 2026 item
  note,        // an image post of the older replies (aweme_type 68): D1 needs request_source=200
  deleted,     // D1 empty, the 2025 page's filter_list, D3 aweme_detail null
  gone,        // deleted, as 2026 shows it: D1 empty, the page without data, D3 aweme_detail null
  risk,        // D1 and D3 answer 200 with an empty body; the page has no data
  changed,     // the item lacks video.play_addr (and bit_rate) on every route
  flaky_page,  // the iesdouyin page has videoInfoRes on every second request, m.douyin.com never
  pictures,    // 2026 image post: aweme_type 0, media_type 2, music in video.play_addr
  live,        // media_type 42: the second picture carries a live-photo clip
  text_note,   // a long text note: one picture, the silent placeholder as music
};

// Only share() reads this. A modern work always gets withdrawn_page; a legacy one gets the page
// with videoInfoRes unless D2 is switched broken.
enum class Page {
  modern,  // 2026: loaderData without videoInfoRes, no aweme_id and no play_addr anywhere
  legacy,  // 2025: loaderData["<type>_(id)/page"].videoInfoRes
};

// One work's fixed data. The string_views point at literals in kWorks. aweme_id is the id every
// route looks up, and code is the short-link path segment.
struct DouyinWork {
  std::string_view work_id;
  std::string_view aweme_id;
  std::string_view code;  // v.douyin.com/<code>/
  Shape shape;
  Page page;
  std::string_view desc;
  std::string_view uri;
  std::string_view author;
  int gears = 2;  // bit_rate entries of the detail item; 3 puts a lesser gear first
};

// Works answered by D1 come first, then D2's, then D3's: an extractor that tries the route that
// answered last first still meets each work's expected route in this order.
constexpr std::array<DouyinWork, 14> kWorks = {{
    {"douyin-video", "7350810998023949599", "iAtsqge2Y1U", Shape::video, Page::legacy,
     "夏天的第一杯奶茶 #日常 #vlog", "v0200fg10000cnp5b4rc77u4c6ii7ka0", "小鹿不吃草"},
    {"douyin-note", "7412345678901234567", "7PK95qKezLc", Shape::note, Page::modern,
     "秋天的公园 #图文 #随手拍", "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/7412345678901234000.mp3",
     "拍照的阿远"},
    {"douyin-video-2026", "7541234567890123456", "Zk-9_aQ2", Shape::video, Page::modern,
     "傍晚的海边 #旅行 #治愈", "v0d00fg10000d2ab3c4d5e6f7g8h9i0j", "海边的阿青", 3},
    {"douyin-deleted", "7300000000000000001", "_2ljF4AmKL8", Shape::deleted, Page::legacy, "", "", ""},
    {"douyin-risk", "7300000000000000002", "mdnl1aVTNUg", Shape::risk, Page::modern, "被风控的视频",
     "v0200fg10000risk0000000000000000", "风控"},
    {"douyin-changed", "7300000000000000003", "Xq3ChgdEm9k", Shape::changed, Page::modern,
     "少了播放地址的视频", "v0200fg10000chg00000000000000000", "改版"},
    {"douyin-gone", "7300000000000000007", "G0-ne_7x", Shape::gone, Page::modern, "", "", ""},
    {"douyin-fallback-d2", "7300000000000000004", "Fb2nD2xYz0a", Shape::video, Page::legacy,
     "分享页里的视频 #备用路线", "v0200fg10000fbd2a000000000000000", "备用二号"},
    {"douyin-fallback-d3", "7300000000000000005", "Fb3nD3xYz0b", Shape::video, Page::modern,
     "详情接口里的视频 #备用路线", "v0200fg10000fbd3b000000000000000", "备用三号"},
    {"douyin-page-flaky", "7300000000000000006", "Rt2nD2xYz0c", Shape::flaky_page, Page::modern,
     "分享页时有时无的视频", "v0200fg10000rtd2c000000000000000", "重试"},
    {"douyin-no-desc", "7300000000000000008", "nD8-x_Qa", Shape::video, Page::modern, "",
     "v0d00fg10000nodesc0000000000000a", "不写标题的人", 3},
    {"douyin-pictures", "7300000000000000009", "pIc_9-Ab", Shape::pictures, Page::modern,
     "周末做的三道菜 #家常菜", "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/7300000000000009000.mp3",
     "厨房小白"},
    {"douyin-live-photos", "7300000000000000010", "lV10_Ph-", Shape::live, Page::modern, "会动的照片 #实况",
     "https://sf6-cdn-tos.douyinstatic.com/obj/ies-music/7300000000000010000.mp3", "实况控"},
    {"douyin-text-note", "7300000000000000011", "tX11nOtE", Shape::text_note, Page::modern,
     "今天想记下来的几件小事：早上的豆浆有点烫，地铁上让了一次座，下班路上看见一只橘猫在台阶上晒太阳，"
     "晚上读完了那本拖了很久的书。平凡的一天，也值得被写下来。",
     "", "写字的人"},
}};

// Further short codes of the same work: codes run 6 to 11 characters, "_" and "-" among them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kExtraCodes = {{
    {"k-9_Ab", "7541234567890123456"},
    {"2Hk_-pQxY7a", "7541234567890123456"},
}};

// Image posts are the older note and the three newer shapes. The result decides the share type
// ("note" or "video"), D1's request_source rule, and whether detail_item adds gears.
bool is_image_post(const DouyinWork& work) {
  return work.shape == Shape::note || work.shape == Shape::pictures || work.shape == Shape::live ||
         work.shape == Shape::text_note;
}

// Linear search over kWorks; nullptr for an unknown id, which each route turns into its own empty,
// null or 404 answer.
const DouyinWork* find_by_id(std::string_view id) {
  for (const auto& work : kWorks) {
    if (work.aweme_id == id) return &work;
  }
  return nullptr;
}

// kWorks codes are tried first, then kExtraCodes, whose entries resolve through their id: "k-9_Ab"
// reaches the work with id 7541234567890123456.
const DouyinWork* find_by_code(std::string_view code) {
  for (const auto& work : kWorks) {
    if (work.code == code) return &work;
  }
  for (const auto& [extra, id] : kExtraCodes) {
    if (extra == code) return find_by_id(id);
  }
  return nullptr;
}

// Address of a post's index-th picture. webp chooses the .webp form; images_expect always expects
// the JPEG form.
std::string note_image(std::string_view id, int index, bool webp) {
  return "https://p3-sign.douyinpic.com/tos-cn-i-0813/" + std::string(id) + "_" + std::to_string(index) +
         "~tplv-dy-aweme-images:q75." + (webp ? "webp" : "jpeg") + "?x-expires=1790000000&x-signature=sim";
}

// Depends only on the byte length of the author name, so two authors whose names have the same
// length share one avatar address.
std::string avatar(std::string_view author_seed) {
  return "https://p3.douyinpic.com/aweme/100x100/avatar-" + std::to_string(author_seed.size()) + ".jpeg";
}

// A text note has 1 picture, a live post 2 and every other image post 3. image_post_item and
// images_expect both call this, so the served and expected lists have the same length.
int picture_count(const DouyinWork& work) {
  return work.shape == Shape::text_note ? 1 : work.shape == Shape::live ? 2 : 3;
}

// The text note carries the silent placeholder. Every other post keeps its music address in uri.
std::string post_music(const DouyinWork& work) {
  if (work.shape == Shape::text_note) return std::string(kMusicHost) + std::string(kSilentMusic);
  return std::string(work.uri);
}

// Clip of the live post's picture at index 1, on kVodHostA.
std::string live_clip(const DouyinWork& work) {
  return "https://" + std::string(kVodHostA) + "/live/" + std::string(work.aweme_id) + "_1.mp4";
}

// sec_uid and unique_id take aweme_id from position 13, which is the last 6 digits of a 19-digit
// id: "7300000000000000009" gives "000009".
nlohmann::json author_of(const DouyinWork& work) {
  return {{"nickname", work.author},
          {"sec_uid", "MS4wLjABAAAA" + std::string(work.aweme_id.substr(13))},
          {"unique_id", "u" + std::string(work.aweme_id.substr(13))},
          {"avatar_thumb", {{"url_list", {avatar(work.author)}}}}};
}

// The older image post, as D1 and the legacy page carry it. It always has three pictures, each
// listed JPEG then WebP, with a clip on kVodHost for picture 1, and the music uri in
// video.play_addr.
nlohmann::json note_item(const DouyinWork& work) {
  nlohmann::json images = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    nlohmann::json image = {
        {"url_list", {note_image(work.aweme_id, i, false), note_image(work.aweme_id, i, true)}},
        {"width", 1080},
        {"height", 1440}};
    // The second picture is a live photo.
    if (i == 1)
      image["video"] = {
          {"play_addr",
           {{"url_list",
             {"https://" + std::string(kVodHost) + "/live/" + std::string(work.aweme_id) + "_1.mp4"}}}}};
    images.push_back(image);
  }
  return {
      {"aweme_id", work.aweme_id},
      {"aweme_type", 68},
      {"desc", work.desc},
      {"create_time", 1725000000},
      {"author",
       {{"nickname", work.author},
        {"sec_uid", "MS4wLjABAAAAnote"},
        {"unique_id", "note"},
        {"avatar_thumb", {{"url_list", {avatar(work.author)}}}}}},
      {"video",
       {{"play_addr", {{"uri", work.uri}, {"url_list", {work.uri}}}},
        {"cover", {{"url_list", {note_image(work.aweme_id, 0, true), note_image(work.aweme_id, 0, false)}}}},
        {"duration", 0}}},
      {"images", images},
      {"statistics", {{"digg_count", 0}, {"comment_count", 0}, {"share_count", 0}, {"collect_count", 0}}},
      {"share_url", "https://www.iesdouyin.com/share/note/" + std::string(work.aweme_id) + "/"},
      {"region", "CN"}};
}

// An image post as 2026's replies carry it: not marked by aweme_type (0) but by media_type (2, or
// 42 with live-photo clips); video.play_addr holds the music, pictures list WebP first.
nlohmann::json image_post_item(const DouyinWork& work) {
  // url_list puts WebP before JPEG. download_url_list holds a watermarked JPEG that images_expect
  // never names.
  nlohmann::json images = nlohmann::json::array();
  for (int i = 0; i < picture_count(work); ++i) {
    nlohmann::json image = {
        {"uri", "tos-cn-i-0813/" + std::string(work.aweme_id) + "_" + std::to_string(i)},
        {"url_list", {note_image(work.aweme_id, i, true), note_image(work.aweme_id, i, false)}},
        {"download_url_list",
         {"https://p3-sign.douyinpic.com/tos-cn-i-0813/" + std::string(work.aweme_id) + "_" +
          std::to_string(i) + "~tplv-dy-aweme-images-water-v2.jpeg?x-signature=sim"}},
        {"width", 1080},
        {"height", 1440}};
    // Only a live post's second picture gets a clip, and images_expect does not list clips.
    if (work.shape == Shape::live && i == 1)
      image["video"] = {{"play_addr", {{"uri", "v0d00live"}, {"url_list", {live_clip(work)}}}},
                        {"duration", 3000}};
    images.push_back(image);
  }
  // The music fills video.play_addr as both uri and url_list, so a client that reads play_addr as
  // the video gets music.
  const std::string music = post_music(work);
  return {
      {"aweme_id", work.aweme_id},
      {"aweme_type", 0},
      {"media_type", work.shape == Shape::live ? 42 : 2},
      {"desc", work.desc},
      {"create_time", 1756000000},
      {"author", author_of(work)},
      {"video",
       {{"play_addr", {{"uri", music}, {"url_list", {music}}}},
        {"cover", {{"url_list", {note_image(work.aweme_id, 0, true), note_image(work.aweme_id, 0, false)}}}},
        {"duration", 0}}},
      {"images", images},
      {"music", {{"title", "原声"}, {"author", work.author}}},
      {"statistics", {{"digg_count", 3}, {"comment_count", 0}, {"share_count", 0}, {"collect_count", 1}}},
      {"share_url", "https://www.iesdouyin.com/share/note/" + std::string(work.aweme_id) + "/"},
      {"region", "CN"}};
}

// The item D1 and the legacy page serve: the older note, a newer image post, or a video built by
// douyin_item. A changed work loses video.play_addr here, and detail_item returns it unchanged, so
// it lacks that field on every route.
nlohmann::json item_of(const DouyinWork& work) {
  if (work.shape == Shape::note) return note_item(work);
  if (is_image_post(work)) return image_post_item(work);
  auto item = douyin_item(
      {std::string(work.aweme_id), std::string(work.desc), std::string(work.uri), std::string(work.author)});
  if (work.shape == Shape::changed) item["video"].erase("play_addr");
  return item;
}

// The detail API's www.douyin.com play address of one gear; it redirects to the CDN.
std::string web_play(std::string_view uri, int gear) {
  // The gear index selects one of three fixed file_id values, and any index above 1 gets the
  // third. handle answers this path with a redirect to douyin_play_target whatever the file_id is.
  return "https://www.douyin.com/aweme/v1/play/?video_id=" + std::string(uri) + "&line=0&file_id=" +
         std::string(gear == 0   ? "8f1c2a7e"
                     : gear == 1 ? "3b9d04c1"
                                 : "e06a5f92") +
         "&sign=sim&is_play_url=1&source=PackSourceEnum_AWEME_DETAIL";
}
// The same play path with watermark=1, which handle redirects to the watermark address on
// kVodHost.
std::string watermarked_download(std::string_view uri) {
  return "https://www.douyin.com/aweme/v1/play/?video_id=" + std::string(uri) +
         "&source=PackSourceEnum_AWEME_DETAIL&logo_name=aweme_diversion_search&watermark=1";
}
// A CDN address labelled by gear. The CDN hosts serve media keyed by path alone, so any such
// address gets bytes once the Referer is right.
std::string lesser_cdn(std::string_view host, std::string_view uri, std::string_view gear) {
  return "https://" + std::string(host) + "/6f1a2b3c4d5e/67a0c1d2/video/tos/cn/tos-cn-ve-15/" +
         std::string(uri) + "/" + std::string(gear) + "/?a=6383&br=700&mime_type=video_mp4";
}

// Fixed values for one bit_rate entry; its data_size replaces the one gear_play_addr sets.
struct Gear {
  std::string name;
  int bit_rate;
  int quality_type;
  int data_size;
};

// One gear's play_addr: two CDN addresses and the www.douyin.com play address. The best gear's
// second CDN address is the one the play endpoints redirect to.
nlohmann::json gear_play_addr(const DouyinWork& work, int gear, bool best) {
  // The best gear lists a "best" address on kVodHostA, then douyin_play_target. A lesser gear
  // lists "lesser" addresses on both hosts. Both kinds end with web_play for this gear index.
  const std::string uri(work.uri);
  const std::string first = best ? lesser_cdn(kVodHostA, uri, "best") : lesser_cdn(kVodHostA, uri, "lesser");
  const std::string second = best ? douyin_play_target(uri) : lesser_cdn(kVodHost, uri, "lesser");
  return {{"uri", uri},
          {"height", 1024},
          {"width", 576},
          {"data_size", best ? 4096 : 2048},
          {"file_cs", "c:0-21000-sim"},
          {"url_list", {first, second, web_play(uri, gear)}}};
}

// D3's item as 2026 answered it.
nlohmann::json detail_item(const DouyinWork& work) {
  auto item = item_of(work);
  // Image posts and changed works are returned as item_of built them, with no gears.
  if (is_image_post(work) || work.shape == Shape::changed) return item;
  const std::string uri(work.uri);
  // With 3 gears adapt_low_540_0 comes first, so the best gear, normal_540_0, sits at index 1;
  // with 2 gears it sits at 0. detail_expect derives the same index for web_play.
  const std::vector<Gear> gears = work.gears == 3 ? std::vector<Gear>{{"adapt_low_540_0", 520411, 292, 1536},
                                                                      {"normal_540_0", 1170536, 20, 4096},
                                                                      {"low_540_0", 760203, 24, 2048}}
                                                  : std::vector<Gear>{{"normal_540_0", 1170536, 20, 4096},
                                                                      {"low_540_0", 760203, 24, 2048}};
  nlohmann::json bit_rate = nlohmann::json::array();
  for (std::size_t i = 0; i < gears.size(); ++i) {
    // The best gear is chosen by name, not by position.
    const bool best = gears[i].name == "normal_540_0";
    auto play_addr = gear_play_addr(work, static_cast<int>(i), best);
    // Overrides the 4096 or 2048 set by gear_play_addr: adapt_low_540_0 gets 1536.
    play_addr["data_size"] = gears[i].data_size;
    bit_rate.push_back({{"gear_name", gears[i].name},
                        {"bit_rate", gears[i].bit_rate},
                        {"quality_type", gears[i].quality_type},
                        {"FPS", 30},
                        {"is_h265", 0},
                        {"play_addr", play_addr}});
  }
  // Both gear lists contain normal_540_0, so find_if always finds it. Its index is passed on, so
  // web_play in video.play_addr carries that gear's file_id: "3b9d04c1" when the work has 3 gears.
  const auto best =
      std::find_if(gears.begin(), gears.end(), [](const Gear& g) { return g.name == "normal_540_0"; });
  const auto best_play = gear_play_addr(work, static_cast<int>(best - gears.begin()), true);
  // Video items get media_type 4 here, while image posts carry 2 or 42.
  item["media_type"] = 4;
  item["video"]["play_addr"] = best_play;
  item["video"]["play_addr_h264"] = best_play;
  item["video"]["bit_rate"] = bit_rate;
  // download_addr is the watermarked play address; detail_expect's note rules it out as an answer.
  item["video"]["download_addr"] = {{"uri", uri}, {"url_list", {watermarked_download(uri)}}};
  item["video"]["origin_cover"] = {{"url_list", {douyin_cover(work.uri, false)}}};
  item["video"]["height"] = 1024;
  item["video"]["width"] = 576;
  return item;
}

std::string type_of(const DouyinWork& work) {
  return is_image_post(work) ? "note" : "video";
}

// Where a short link redirects. The query is fixed; only the type and id vary.
std::string share_page_url(const DouyinWork& work) {
  return "https://www.iesdouyin.com/share/" + type_of(work) + "/" + std::string(work.aweme_id) +
         "/?region=CN&mid=7350810981234567890&u_code=0&did=MS4wLjABAAAA&iid=MS4wLjABAAAA&with_sec_did=1";
}

// The id inside aweme_ids=[<id>].
std::string bracketed_id(std::string text) {
  // Removes brackets and spaces: "[ 7350810998023949599 ]" becomes the bare id. Several ids stay
  // joined by commas and match no work.
  text.erase(
      std::remove_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ' '; }),
      text.end());
  return text;
}

Reply slidesinfo(const Request& request, State& state) {
  // Any a_bogus parameter, whatever its value, gets an empty 200 before the id is even looked at.
  if (request.params.count("a_bogus")) return empty_ok();  // a random signature now gets nothing
  const DouyinWork* work = find_by_id(bracketed_id(request.param("aweme_ids")));
  nlohmann::json empty = {{"aweme_details", nlohmann::json::array()}, {"status_code", 0}};
  if (!work) return json_reply(empty);
  // A risk work gets an empty body rather than JSON.
  if (work->shape == Shape::risk) return empty_ok();
  // A broken D1 and a deleted or gone work all give the same empty list, so D1 alone cannot tell
  // them apart. The deleted works expect D2 or D3 to decide.
  if (state.broken(work->work_id, "D1") || work->shape == Shape::deleted || work->shape == Shape::gone)
    return json_reply(empty);
  // An image post answers only when request_source is 200, so the first try without it comes back
  // empty, as route D1's request describes.
  if (is_image_post(*work) && request.param("request_source") != "200") return json_reply(empty);
  return json_reply({{"aweme_details", {item_of(*work)}}, {"status_code", 0}});
}

// Puts page_data under loaderData["<type>_(id)/page"] in window._ROUTER_DATA. The canonical link
// repeats the type and id it is given.
std::string share_page(std::string_view id, std::string_view type, const nlohmann::json& page_data) {
  nlohmann::json router = {{"loaderData", {{std::string(type) + "_(id)/page", page_data}}}};
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>抖音</title>"
         "<link rel=\"canonical\" href=\"https://www.iesdouyin.com/share/" +
         std::string(type) + "/" + std::string(id) +
         "/\"></head><body><div id=\"root\"></div>"
         "<script>window._ROUTER_DATA = " +
         dump(router) + "</script></body></html>";
}

// The page since 2026-08: about 32 KB of the app's shell, a captcha SDK loaded but not shown,
// loaderData kept with the app's error text; the work's id and addresses appear nowhere.
Reply withdrawn_page(std::string_view type) {
  // The page data holds only the error text and layout; no id or address of the work appears
  // anywhere.
  nlohmann::json router = {
      {"loaderData",
       {{std::string(type) + "_(id)/page", {{"commonContext", {{"msg", "抱歉出错了，请尝试在抖音内观看"}}}}},
        {"layout", {{"isSpider", false}}}}}};
  std::string style;
  // Adds CSS rules until style reaches 31 * 1024 = 31744 bytes, which brings the page to about 32
  // KB.
  for (int i = 0; style.size() < 31 * 1024; ++i)
    style += ".c" + std::to_string(i) + "{margin:0;padding:" + std::to_string(i % 17) + "px}";
  Reply reply = html("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>抖音</title><style>" + style +
                     "</style><script src=\"https://captcha-sdk.example/captcha.js\" async></script></head>"
                     "<body><div id=\"root\"><p>抱歉出错了</p><p>请尝试在抖音内观看</p></div>"
                     "<script>window._ROUTER_DATA = " +
                     dump(router) + "</script></body></html>");
  reply.headers.push_back({"x-modernjs-render", "server"});
  return reply;
}

// The type in the request path is ignored; the page uses the work's own type.
Reply share(const Request& request, State& state, std::string_view id) {
  const DouyinWork* work = find_by_id(id);
  if (!work) return not_found();
  std::string type = type_of(*work);
  // A modern page, or a broken D2, gives the withdrawn page.
  bool withdrawn = work->page == Page::modern || state.broken(work->work_id, "D2");
  // One source still finds the data in some replies: here every second one of the iesdouyin page.
  if (work->shape == Shape::flaky_page)
    withdrawn =
        request.host != "www.iesdouyin.com" || state.count(std::string(work->work_id) + "/D2") % 2 == 1;
  // For flaky_page the value above is replaced, so the D2 switch has no effect. Since ||
  // short-circuits, the counter advances only on the first share host. There the first request
  // counts 1 (odd, withdrawn), the second counts 2 (data), the third 3 (withdrawn).
  if (withdrawn) return withdrawn_page(type);
  nlohmann::json info;
  // Only the legacy deleted work gets here; gone is modern and already received the withdrawn
  // page.
  if (work->shape == Shape::deleted) {
    info = {{"item_list", nlohmann::json::array()},
            {"filter_list",
             {{{"aweme_id", work->aweme_id},
               {"filter_reason", "status_deleted"},
               {"detail_msg", "作品已删除"}}}}};
  } else {
    // Reached by legacy videos and by the flaky work's even-numbered requests.
    info = {{"item_list", {item_of(*work)}}, {"filter_list", nlohmann::json::array()}};
  }
  return html(share_page(id, type, {{"videoInfoRes", info}}));
}

// Checks run in order: a signed request gets 403, a missing ttwid cookie gets an empty 200, and
// only then is the id looked up.
Reply detail(const Request& request, State& state) {
  // A signed guest call was answered 403 in 2026-09; an unsigned one with a guest ttwid works.
  if (request.params.count("a_bogus") || request.params.count("X-Bogus")) return text(403, "");
  // Any non-empty ttwid passes; its value is not checked.
  if (request.cookie("ttwid").empty()) return empty_ok();
  const DouyinWork* work = find_by_id(request.param("aweme_id"));
  nlohmann::json none = {{"aweme_detail", nullptr}, {"status_code", 0}, {"log_pb", nlohmann::json::object()}};
  if (!work || work->shape == Shape::deleted || work->shape == Shape::gone) return json_reply(none);
  // Risk and a broken D3 give the same empty 200 as a missing cookie.
  if (work->shape == Shape::risk || state.broken(work->work_id, "D3")) return empty_ok();
  // impr_id ends with the id's last 6 digits when the id has 19.
  return json_reply({{"aweme_detail", detail_item(*work)},
                     {"log_pb", {{"impr_id", "20260812101500SIM" + std::string(work->aweme_id.substr(13))}}},
                     {"status_code", 0}});
}

// A guest ttwid for www.douyin.com (aid 1768) or www.toutiao.com (aid 24); body unused by clients.
Reply ttwid_register(const Request& request) {
  // Only POST is accepted. Parsing without exceptions marks bad JSON as discarded, and bad JSON or
  // a missing aid gets 400.
  if (request.method != "POST") return text(405, "");
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.contains("aid")) return text(400, R"({"status_code":1})");
  std::string service = body.value("service", "");
  // Only the one listed service value selects the other cookie Domain; any other value, or none,
  // gets the domain used here.
  std::string domain = service == "www.toutiao.com" ? ".toutiao.com" : ".douyin.com";
  Reply reply = json_reply({{"status_code", 0}, {"message", "success"}});
  // The cookie value embeds the posted aid. A client only has to send it back for detail to accept
  // it.
  reply.headers.push_back({"Set-Cookie", "ttwid=1%7CsimGuest" + std::to_string(body.value("aid", 0)) +
                                             "%7C1760000000%7Cabcdef; Domain=" + domain +
                                             "; Path=/; Max-Age=31536000; HttpOnly; Secure"});
  return reply;
}

// Accepts only a non-empty run of ASCII letters, digits and '_'. Anything else, such as "a/b" or
// "x.mp4", gets no answer (404).
bool valid_uri(std::string_view uri) {
  return !uri.empty() && std::all_of(uri.begin(), uri.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

Reply watermarked(std::string_view uri) {
  return redirect("https://" + std::string(kVodHost) + "/watermark/" + std::string(uri) +
                  "/?mime_type=video_mp4&wm=1");
}

// Dispatches by host, then by path; nullopt becomes 404.
std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& host = request.host;
  const std::string& path = request.path;
  if (host == "v.douyin.com" || host == "jx.douyin.com") {
    // Drops the leading "/" and one trailing "/": "/iAtsqge2Y1U/" gives "iAtsqge2Y1U".
    std::string code = path.substr(1);
    if (!code.empty() && code.back() == '/') code.pop_back();
    // This code hands over to the other site's video page instead of a share page.
    if (code == kDouyinToXiguaCode)
      return redirect("https://www.ixigua.com/video/" + std::string(kXiguaOnDouyinId) + "/");
    const DouyinWork* work = find_by_code(code);
    if (!work) return std::nullopt;
    return redirect(share_page_url(*work));
  }
  if (host == "www.iesdouyin.com" || host == "m.douyin.com") {
    // Only the first of the two share hosts serves slidesinfo.
    if (host == "www.iesdouyin.com" && path == "/web/api/v2/aweme/slidesinfo/")
      return slidesinfo(request, state);
    // The three prefixes lead to the same page. The id is whatever follows the prefix, minus one
    // trailing "/".
    for (std::string_view type : {"/share/video/", "/share/note/", "/share/slides/"}) {
      if (path.rfind(type, 0) == 0) {
        std::string id = path.substr(type.size());
        if (!id.empty() && id.back() == '/') id.pop_back();
        return share(request, state, id);
      }
    }
    return std::nullopt;
  }
  if (host == "www.douyin.com") {
    if (path == "/aweme/v1/web/aweme/detail/") return detail(request, state);
    if (path == "/aweme/v1/play/") {
      const std::string uri = request.param("video_id");
      if (!valid_uri(uri)) return std::nullopt;
      // watermark=1 selects the watermark redirect; any other value, or none, redirects to the
      // clean CDN file.
      if (request.param("watermark") == "1") return watermarked(uri);
      return redirect(douyin_play_target(uri));
    }
    // The web app's pages carry no data a client can read without running it.
    return html(
        "<!DOCTYPE html><html><head><title>抖音</title></head><body><div id=\"root\"></div></body></html>");
  }
  if (host == "jingxuan.douyin.com")
    return html("<!DOCTYPE html><html><head><title>抖音精选</title></head><body></body></html>");
  if (host == "ttwid.bytedance.com" && path == "/ttwid/union/register/") return ttwid_register(request);
  // Both play endpoints check video_id before they answer. Any other path on this host gets 404.
  if (host == "aweme.snssdk.com") {
    std::string uri = request.param("video_id");
    if (!valid_uri(uri)) return std::nullopt;
    if (path == "/aweme/v1/play/") return redirect(douyin_play_target(uri));
    if (path == "/aweme/v1/playwm/") return watermarked(uri);
    return std::nullopt;
  }
  if (host == kVodHost || host == kVodHostA) {
    // A missing Referer is "", which fails the prefix test and gets 403.
    if (request.header("Referer").rfind(kCdnReferer, 0) != 0) return text(403, "Forbidden");
    // Media is keyed by path alone, so the query never changes the bytes served.
    return media_reply(state, "video", path);
  }
  if (host == "p26-sign.douyinpic.com" || host == "p3.douyinpic.com" || host == "p3-sign.douyinpic.com")
    return media_reply(state, "image", path);
  if (host == "sf6-cdn-tos.douyinstatic.com") return media_reply(state, "audio", path);
  return std::nullopt;
}

// Expects douyin_play_target as the video. The clean play endpoint (720p and 1080p forms) and the
// best CDN address on kVodHostA are also accepted; they redirect to, or are served as, the same
// kind of file.
Expect video_expect(const DouyinWork& work, std::string route) {
  const std::string uri(work.uri);
  return {.route = std::move(route),
          .title = std::string(work.desc),
          .cover = douyin_cover(work.uri, false),
          .videos = {douyin_play_target(work.uri)},
          .also_accepted = {douyin_play_url(work.uri, false),
                            "https://aweme.snssdk.com/aweme/v1/play/?video_id=" + uri + "&ratio=1080p&line=0",
                            lesser_cdn(kVodHostA, uri, "best")},
          .author = std::string(work.author),
          .media_headers = {{"Referer", std::string(kCdnReferer)}}};
}

// D3's answer: the best gear's play_addr; the sheet's "last entry" is its www.douyin.com play
// address, which redirects to the same CDN file as the entries before it.
Expect detail_expect(const DouyinWork& work) {
  // Uses index 1 for a work with 3 gears and 0 otherwise, as detail_item orders the gears. The
  // expected video is that gear's web_play address, and the CDN addresses it resolves to are also
  // accepted.
  Expect expect = video_expect(work, "D3");
  const int best_gear = work.gears == 3 ? 1 : 0;
  expect.videos = {web_play(work.uri, best_gear)};
  expect.also_accepted = {douyin_play_target(work.uri), lesser_cdn(kVodHostA, work.uri, "best")};
  expect.note =
      "aweme/detail 2026: url_list holds two douyinvod.com addresses and a www.douyin.com play address; "
      "download_addr (watermark=1) is never the answer";
  return expect;
}

Expect images_expect(const DouyinWork& work, std::string route) {
  Expect expect{.route = std::move(route),
                .title = std::string(work.desc),
                .cover = note_image(work.aweme_id, 0, false),
                .author = std::string(work.author)};
  const std::string music = post_music(work);
  // A post whose music is the silent placeholder expects empty music; every other post expects its
  // music address.
  if (music.find(kSilentMusic) == std::string::npos) expect.music = music;
  // Expects the JPEG form of each picture in order, matching the count image_post_item or
  // note_item serves.
  for (int i = 0; i < picture_count(work); ++i)
    expect.images.push_back(note_image(work.aweme_id, i, false));
  return expect;
}

Expect error_expect(std::string error, std::string route, std::string note = {}) {
  return {.error = std::move(error), .route = std::move(route), .note = std::move(note)};
}

// Eight input forms for every work. The share text uses "某人" when the author is empty. Both
// full_address and mobile_share_page use the work's type.
std::vector<Input> inputs_of(const DouyinWork& work) {
  std::string id(work.aweme_id);
  std::string short_link = "https://v.douyin.com/" + std::string(work.code) + "/";
  std::string type = type_of(work);
  return {
      {"short_link", short_link},
      {"full_address", "https://www.douyin.com/" + type + "/" + id},
      {"share_text", "1.79 复制打开抖音，看看【" + std::string(work.author.empty() ? "某人" : work.author) +
                         "的作品】" + std::string(work.desc) + " " + short_link + " Kjp:/ 03/01 W@m.Qk"},
      {"share_text_question", "2.35 ygO:/ 10/27 w@F.uF 提问：这是什么？ " + short_link +
                                  " 复制此链接，打开Dou音搜索，直接观看视频！"},
      {"share_page", share_page_url(work)},
      {"mobile_share_page", "https://m.douyin.com/share/" + type + "/" + id},
      {"modal_id", "https://www.douyin.com/jingxuan?modal_id=" + id},
      {"vid_query", "https://www.douyin.com/user/self?vid=" + id},
  };
}

// Every link form people paste in 2026, for one video.
std::vector<Input> link_forms_2026(const DouyinWork& work) {
  // Uses both kExtraCodes entries, which map to the same id; it is only added to that work. The
  // traditional and garbled texts keep a fixed description instead of desc.
  const std::string id(work.aweme_id);
  const std::string code(work.code);
  const std::string author(work.author);
  return {
      {"short_link_6", "https://v.douyin.com/" + std::string(kExtraCodes[0].first) + "/"},
      {"short_link_11", "https://v.douyin.com/" + std::string(kExtraCodes[1].first) + "/"},
      {"share_text_2026", "3.88 QTO:/ 10/28 t@m.ae 复制打开抖音，看看【" + author + "的作品】" +
                              std::string(work.desc) + " … https://v.douyin.com/" + code +
                              "/ 复制此链接，打开Dou音搜索，直接观看视频！"},
      {"share_text_traditional",
       "8.21 aNb:/ 02/14 E@v.Sl 複製打開抖音，看看【" + author + "的作品】傍晚的海邊 https://v.douyin.com/" +
           std::string(kExtraCodes[1].first) + "/ 復制此鏈接，打開Dou音搜索，直接觀看視頻！"},
      {"share_text_garbled", "5.19 fOx:/ 11/03 O@K.wS 复淛咑开抖音，看看【" + author +
                                 "的作品】傍晚的海边 %%旅行 %%治愈 https://v.douyin.com/" +
                                 std::string(kExtraCodes[0].first) +
                                 "/ 复淛佌lian接，打开Dou音搜索，直接观看视频！"},
      {"video_page", "https://www.douyin.com/video/" + id},
      {"glued_query", "https://www.douyin.com/video/" + id + "&previous_page=video_detail"},
      {"discover", "https://www.douyin.com/discover?modal_id=" + id},
      {"user_modal_id", "https://www.douyin.com/user/MS4wLjABAAAAsim2026?from_tab_name=main&modal_id=" + id},
      {"lvdetail", "https://www.douyin.com/lvdetail/" + id},
      {"jingxuan_page", "https://jingxuan.douyin.com/m/video/" + id + "?app=yumme&utm_source=copy"},
      {"share_page_slides", "https://www.iesdouyin.com/share/slides/" + id + "/"},
      {"no_scheme", "复制打开抖音 iesdouyin.com/share/video/" + id + "/ 看看"},
      {"no_scheme_glued", "看看www.douyin.com/video/" + id + "&previous_page=video_detail，复制打开"},
  };
}

// Sets kind and expect from the shape, then applies per-id overrides after the switch, which
// replace what the switch chose.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    Work work{.id = std::string(entry.work_id), .site = "douyin", .inputs = inputs_of(entry)};
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description = entry.page == Page::legacy
                               ? "a video every route serves; its share page still has videoInfoRes (2025)"
                               : "a video: D1 answers; the share page has no data (2026); D3 has 2026 gears";
        work.expect = video_expect(entry, "D1");
        break;
      case Shape::note:
        work.kind = "images";
        work.description =
            "an image post (aweme_type 68, second picture a live photo): D1 answers only with "
            "request_source=200";
        work.expect = images_expect(entry, "D1");
        work.expect.note =
            "cover: the first non-.webp entry of video.cover.url_list; music: video.play_addr.uri";
        break;
      case Shape::deleted:
        work.kind = "deleted";
        work.description =
            "D1: empty aweme_details twice; D2: filter_list entry (2025 page); D3: aweme_detail null";
        // The legacy page's filter_list is what tells this work apart, so D2 decides.
        work.expect = error_expect("WORK_UNAVAILABLE", "D2");
        break;
      case Shape::gone:
        work.kind = "deleted";
        work.description =
            "deleted, seen in 2026: D1 empty twice; the page without data; D3 aweme_detail null";
        // Its page has no data, so only D3's null aweme_detail is left to decide.
        work.expect =
            error_expect("WORK_UNAVAILABLE", "D3", "aweme_detail null as deletion is an assumption");
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "D1 and D3: 200 with an empty body; D2: loaderData without videoInfoRes";
        // D1 gives an empty body and D2 a page without data, so D3's empty body is the last to
        // decide.
        work.expect = error_expect("RISK_CONTROL", "D3");
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "every route's item lacks video.play_addr (Req); the page has no data";
        work.expect = error_expect("UPSTREAM_CHANGED", "D3");
        break;
      case Shape::flaky_page:
        work.kind = "fallback";
        work.description =
            "D1 broken by design; m.douyin.com's page has no data, the iesdouyin page has it on every "
            "second request: D2 gives up on a page without data at once, and D3 answers";
        // D1 is broken by design, and D2 gives up on the first page without data, so
        // detail_expect's D3 answer stands.
        work.broken_routes = {"D1"};
        work.expect = detail_expect(entry);
        break;
      case Shape::pictures:
      case Shape::live:
      case Shape::text_note:
        work.kind = "images";
        work.description =
            entry.shape == Shape::pictures
                ? "2026 image post: aweme_type 0, media_type 2, music in video.play_addr"
            : entry.shape == Shape::live
                ? "2026 image post with live photos: media_type 42, a clip in images[1].video (not returned)"
                : "a long text note: an image post with one picture; its music is the silent placeholder";
        work.description += "; D1 broken by design, the page has no data: D3 answers";
        // Image posts lack the request_source retry here: D1 is broken, the modern page has no
        // data, and D3 returns image_post_item.
        work.broken_routes = {"D1"};
        work.expect = images_expect(entry, "D3");
        work.expect.note =
            "images: the first non-.webp url_list entry; video.play_addr is music, never the video; "
            "images_no_sound_volume_audio_file.mp3 is no music";
        break;
    }
    if (entry.work_id == "douyin-video") {
      work.inputs.push_back({"short_link_jx", "https://jx.douyin.com/" + std::string(entry.code)});
      work.inputs.push_back({"jingxuan_page", "https://jingxuan.douyin.com/m/video/" +
                                                  std::string(entry.aweme_id) + "?app=yumme"});
    }
    if (entry.work_id == "douyin-video-2026") {
      for (auto& input : link_forms_2026(entry))
        work.inputs.push_back(std::move(input));
    }
    // A legacy video: with D1 broken by design, the page's videoInfoRes answers, replacing the
    // switch's D1 expect.
    if (entry.work_id == "douyin-fallback-d2") {
      work.kind = "fallback";
      work.description = "D1 broken by design (empty aweme_details twice): the 2025 page (D2) answers";
      work.broken_routes = {"D1"};
      work.expect = video_expect(entry, "D2");
    }
    if (entry.work_id == "douyin-fallback-d3") {
      work.kind = "fallback";
      work.description =
          "D1 broken by design, the page without data: D3 (guest ttwid, unsigned detail) answers";
      // A modern page would be withdrawn anyway; listing D2 as broken makes a client reach D3
      // either way.
      work.broken_routes = {"D1", "D2"};
      work.expect = detail_expect(entry);
    }
    // Its kind stays "video" from the switch. Its 3 gears put the best one at index 1.
    if (entry.work_id == "douyin-no-desc") {
      work.description =
          "a video posted without text (desc \"\"): D1 broken by design, D3 answers; three gears, "
          "the best not first";
      work.broken_routes = {"D1"};
      work.expect = detail_expect(entry);
      work.expect.note += "; an empty desc is an empty title";
    }
    out.push_back(std::move(work));
  }
  // Not in kWorks: its text has no link, so no route is tried and the expected route is empty.
  out.push_back({.id = "douyin-kouling",
                 .site = "douyin",
                 .kind = "not_a_work",
                 .description = "a 口令 share text pasted without its URL",
                 .inputs = {{"share_text",
                             "7.87 Pjm:/ 复制打开抖音，看看【小鹿不吃草的作品】夏天的第一杯奶茶 #日常 "
                             "长按复制此条消息，打开抖音搜索，查看TA的更多作品。"}},
                 .expect = error_expect("UNSUPPORTED_LINK", "")});
  return out;
}

}  // namespace

// Needs an id of at least 6 characters, since substr starts at size - 6. play_addr holds only the
// watermarked playwm address, and the cover lists WebP before JPEG.
nlohmann::json douyin_item(const DouyinVideo& video) {
  return {
      {"aweme_id", video.id},
      {"aweme_type", 0},
      {"desc", video.desc},
      {"create_time", 1720000000},
      {"author",
       {{"nickname", video.author},
        {"sec_uid", "MS4wLjABAAAA" + video.id.substr(video.id.size() - 6)},
        {"unique_id", "u" + video.id.substr(video.id.size() - 6)},
        {"avatar_thumb", {{"url_list", {avatar(video.author)}}}}}},
      {"video",
       {{"play_addr", {{"uri", video.uri}, {"url_list", {douyin_play_url(video.uri, true)}}}},
        {"cover", {{"url_list", {douyin_cover(video.uri, true), douyin_cover(video.uri, false)}}}},
        {"duration", 15000}}},
      {"images", nullptr},
      {"music", {{"title", "原声"}, {"author", video.author}}},
      {"statistics", {{"digg_count", 12}, {"comment_count", 3}, {"share_count", 1}, {"collect_count", 2}}},
      {"share_url", "https://www.iesdouyin.com/share/video/" + video.id + "/"},
      {"region", "CN"},
      {"share_info", {{"share_desc", video.desc}, {"share_desc_info", video.desc}}}};
}

// The JPEG form has no x-signature parameter, unlike the WebP form.
std::string douyin_cover(std::string_view uri, bool webp) {
  return "https://p26-sign.douyinpic.com/tos-cn-p-0015/" + std::string(uri) +
         (webp ? "~c5_300x400.webp?x-expires=1790000000&x-signature=sim"
               : "~c5_300x400.jpeg?x-expires=1790000000");
}

// Every clean play endpoint redirects here, and D1 and D2 expect it as the video.
std::string douyin_play_target(std::string_view uri) {
  return "https://" + std::string(kVodHost) + "/6f1a2b3c4d5e/67a0c1d2/video/tos/cn/tos-cn-ve-15/" +
         std::string(uri) +
         "/?a=1128&ch=26&cr=3&dr=0&er=0&cd=0%7C0%7C0%7C3&br=1024&bt=1024&ft=sim&mime_type=video_mp4&qs=0&rc="
         "sim";
}

std::string douyin_play_url(std::string_view uri, bool watermarked) {
  return "https://aweme.snssdk.com/aweme/v1/" + std::string(watermarked ? "playwm" : "play") +
         "/?video_id=" + std::string(uri) + "&ratio=720p&line=0";
}

// Lists every host handle answers, since requests reach a site by host. D4 is listed as a route,
// but handle serves no request for it.
Site make_douyin() {
  return {
      .name = "douyin",
      .display_name = "抖音",
      .hosts = {"v.douyin.com", "jx.douyin.com", "www.iesdouyin.com", "m.douyin.com", "www.douyin.com",
                "jingxuan.douyin.com", "ttwid.bytedance.com", "aweme.snssdk.com", std::string(kVodHost),
                std::string(kVodHostA), "p26-sign.douyinpic.com", "p3.douyinpic.com", "p3-sign.douyinpic.com",
                "sf6-cdn-tos.douyinstatic.com"},
      .routes =
          {{.id = "D1",
            .request = "GET https://www.iesdouyin.com/web/api/v2/aweme/slidesinfo/?aweme_ids=%5B<id>%5D "
                       "(again with &request_source=200 when aweme_details is empty)",
            .when_broken = "aweme_details empty on both tries"},
           {.id = "D2",
            .request =
                "GET https://m.douyin.com/share/<type>/<id> or https://www.iesdouyin.com/share/<type>/<id>; "
                "window._ROUTER_DATA",
            .when_broken = "loaderData[\"<type>_(id)/page\"] without videoInfoRes (the page since 2026-08, "
                           "which most works show anyway)"},
           {.id = "D3",
            .request = "POST https://ttwid.bytedance.com/ttwid/union/register/, then GET "
                       "https://www.douyin.com/aweme/v1/web/aweme/detail/?aweme_id=<id>&aid=6383&... with "
                       "the ttwid; "
                       "2026 items: media_type, bit_rate gears, CDN and www.douyin.com play addresses",
            .when_broken = "200 with an empty body (also without a ttwid cookie; 403 when signed)"},
           {.id = "D4",
            .request = "detail API with a user cookie and a_bogus (not served: the signature is not known)",
            .when_broken = "",
            .needs_user_cookie = true}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
