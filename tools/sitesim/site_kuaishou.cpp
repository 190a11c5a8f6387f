// Kuaishou: short links on v.kuaishou.com, v.kuaishou.cn and www.kuaishou.com/f/ (some through
// www.kuaishou.com/short-video/), the mobile work page with window.INIT_STATE (K1) on the
// chenzhongtech, gifshow and c.kuaishou.com hosts, the desktop page with __APOLLO_STATE__ for a
// request carrying a user cookie (K2), and the CDNs.
//
// INIT_STATE as 2026 pages carry it: every key a whole request description shifted +1 per
// character, "string-/rest/wd/ugH5App/photo/simple/info?…" for the photo entry, with ">" (a
// shifted "=") written \u003E; the photo entry a photo or a failure object without one.

#include <array>

#include "tools/sitesim/site.h"

namespace sitesim {
namespace {

// Each work carries one Shape, and that value decides two things: what the handlers serve for the
// work, and what works() says a reader of those pages should conclude. A new shape needs a case in
// both places.
enum class Shape {
  video,
  via_short_video,  // the short link goes through www.kuaishou.com/short-video/<id>
  atlas,            // VERTICAL_ATLAS: pictures and music
  picture,          // SINGLE_PICTURE
  deleted,          // the photo entry is {"result":…,"error_msg":"…删除…"}
  missing,          // the photo entry is {"result":…,"error_msg":"…不存在…"}
  risk,             // the work page is {"result":2,"error_msg":null}
  result2,          // the photo entry is {"result":2,"error_msg":null,"request_id":"…"}
  captcha,          // the photo entry is {"result":2001,"error_msg":"[2001] antispam need captcha",…}
  signature,        // the photo entry is {"result":50,"error_msg":"签名验证失败"}
  changed,          // the photo object lacks mainMvUrls
  desktop_only,     // K1 broken by design; K2 answers with a user cookie
  profile,          // the short link leads to /fw/user/
};

// One simulated work. work_id names it in the catalogue and is the key State::broken is asked
// about. photo_id is the number in every work page path and media URL, and is empty for the
// profile entry. code is the short-link path segment.
struct KuaishouWork {
  std::string_view work_id;
  std::string_view photo_id;
  std::string_view code;
  Shape shape;
  std::string_view caption;
  std::string_view author;
};

// One entry per Shape, thirteen in all. Photo ids and codes are distinct, so a lookup by either
// finds at most one work.
constexpr std::array<KuaishouWork, 13> kWorks = {{
    {"kuaishou-video", "5239938275131911888", "qxuCaH", Shape::video, "爸爸认为女儿长大了 #亲子 #日常",
     "快乐一家人"},
    {"kuaishou-via-short-video", "5240000000000000002", "13x0B9e", Shape::via_short_video, "海边的日落 #风景",
     "看海的人"},
    {"kuaishou-atlas", "5240000000000000003", "9VQlS1", Shape::atlas, "今日穿搭分享 #图集", "穿搭日记"},
    {"kuaishou-picture", "5240000000000000004", "2yAnzeZ", Shape::picture, "一张照片 #摄影", "摄影师小王"},
    {"kuaishou-deleted", "5240000000000000005", "dEl0000", Shape::deleted, "", ""},
    {"kuaishou-missing", "5240000000000000010", "mSs0000", Shape::missing, "", ""},
    {"kuaishou-risk", "5240000000000000006", "rSk0000", Shape::risk, "", ""},
    {"kuaishou-result2", "5240000000000000007", "rSk2000", Shape::result2, "", ""},
    {"kuaishou-captcha", "5240000000000000011", "cPt2001", Shape::captcha, "", ""},
    {"kuaishou-signature", "5240000000000000012", "sIg0050", Shape::signature, "", ""},
    {"kuaishou-changed", "5240000000000000008", "cHg0000", Shape::changed, "没有播放地址的作品", "改版"},
    {"kuaishou-desktop-only", "5240000000000000009", "dSk0000", Shape::desktop_only,
     "只在桌面页面的视频 #备用", "桌面用户"},
    {"kuaishou-profile", "", "pRf0000", Shape::profile, "", ""},
}};

// The eid of the user page that the profile short link redirects to. It is also used in that
// work's full_address input.
constexpr std::string_view kProfileEid = "3xprofile8u2k4qe";
// One user id shared by every work. It appears in the mobile page address, the photo object, the
// user entry and the desktop author key.
constexpr long long kUserId = 3468837650;

// Linear search on photo_id. An empty id returns nullptr instead of matching the profile entry,
// whose photo_id is empty, so a path that ends right after the prefix is not found.
const KuaishouWork* find_by_id(std::string_view id) {
  for (const auto& work : kWorks) {
    if (!id.empty() && work.photo_id == id) return &work;
  }
  return nullptr;
}

// Exact match on the short-link code; short_link has already stripped one trailing slash before
// calling this.
const KuaishouWork* find_by_code(std::string_view code) {
  for (const auto& work : kWorks) {
    if (work.code == code) return &work;
  }
  return nullptr;
}

// The id is written into the file name and into two query values. handle passes every path on this
// host to media_reply as video, so only the expectations depend on this exact text.
std::string video_url(std::string_view id) {
  return "https://tymov2.a.kwimgs.com/upic/2026/09/01/12/BMjAyNjA5MDEx_" + std::string(id) +
         "_b_Bd5f1e.mp4?tag=1-" + std::string(id) + "&clientCacheKey=3x" + std::string(id) +
         "_b.mp4&tt=b&di=sim&bp=10000";
}

// The backup differs only by one extra query parameter. video_expect lists it under also_accepted,
// so a reader may take either URL from the manifest.
std::string backup_url(std::string_view id) {
  return video_url(id) + "&bk=1";
}

// Used as the cover of every work, and for SINGLE_PICTURE as the picture itself.
std::string cover_url(std::string_view id) {
  return "https://p2.a.yximgs.com/upic/2026/09/01/12/BMjAyNjA5MDEx_" + std::string(id) + "_ccc.jpg?tag=1-sim";
}

// Host-less paths. atlas_of names the host in its cdn fields and the expectations prepend the same
// host. handle sends .m4a paths on that host to audio and everything else there to image.
std::string atlas_path(std::string_view id, int index) {
  return "/ufile/atlas/NTI0MDAw_" + std::string(id) + "_" + std::to_string(index) + ".webp";
}

std::string music_path(std::string_view id) {
  return "/ufile/atlas/NTI0MDAw_" + std::string(id) + ".m4a";
}

// The mobile work page that the short link redirects to. The full_address input uses the same
// string, so a reader meets the same address by either path.
std::string photo_url(std::string_view id) {
  return "https://v.m.chenzhongtech.com/fw/photo/" + std::string(id) +
         "?fid=0&cc=share_copylink&followRefer=151&shareMethod=TOKEN&kpn=KUAISHOU&subBiz=BROWSE_SLIDE_PHOTO&"
         "photoId=" +
         std::string(id) +
         "&shareId=18123456789012&shareToken=X8a2sim&shareResourceType=PHOTO_OTHER&userId=" +
         std::to_string(kUserId) + "&shareType=1&shareMode=APP&appType=21&shareObjectId=" + std::string(id) +
         "&shareUrlOpened=0&timestamp=1760000000000";
}

// The atlas block for ext_params. It holds three picture paths, a size entry for each in the same
// order, and one music path, all on the single CDN host it lists.
nlohmann::json atlas_of(std::string_view id) {
  return {{"cdn", {"p23.a.yximgs.com"}},
          {"cdnList", {{{"cdn", "p23.a.yximgs.com"}}}},
          {"list", {atlas_path(id, 0), atlas_path(id, 1), atlas_path(id, 2)}},
          {"music", music_path(id)},
          {"size", {{{"w", 1080}, {"h", 1440}}, {{"w", 1080}, {"h", 1440}}, {{"w", 1080}, {"h", 1920}}}}};
}

// The photo entry of INIT_STATE: a photo, or the failure object that stands in its place.
nlohmann::json photo_entry(const KuaishouWork& work) {
  const std::string id(work.photo_id);
  const std::string request_id = "REQ_" + id + "_sim";
  // The failure shapes return early with an object that has no photo; every other shape falls
  // through to build one.
  switch (work.shape) {
    case Shape::result2:
      return {{"result", 2}, {"error_msg", nullptr}, {"request_id", request_id}};
    case Shape::captcha:
      return {{"result", 2001},
              {"error_msg", "[2001] antispam need captcha"},
              {"captchaConfig", "{\"captchaSession\":\"sim_" + id + "\",\"type\":1}"}};
    case Shape::signature:
      return {{"result", 50}, {"error_msg", "签名验证失败"}};
    // The result code of a deleted work is not known; only the message is.
    case Shape::deleted:
      return {{"result", 400002}, {"error_msg", "该作品已删除"}, {"request_id", request_id}};
    case Shape::missing:
      return {{"result", 400002}, {"error_msg", "作品不存在"}, {"request_id", request_id}};
    default:
      break;
  }
  // Fields shared by every photo object. photoType starts as VIDEO and is overwritten below for
  // atlas and picture.
  nlohmann::json photo = {
      {"photoId", id},
      {"photoType", "VIDEO"},
      {"caption", work.caption},
      {"userName", work.author},
      {"headUrl", "https://p4-pro.a.yximgs.com/uhead/AB/2026/01/01/00/head_" + id + "_s.jpg"},
      {"userId", kUserId},
      {"coverUrls", {{{"cdn", "p2.a.yximgs.com"}, {"url", cover_url(id)}}}},
      {"timestamp", 1691570962433LL},
      {"duration", 93050},
      {"likeCount", 1},
      {"viewCount", 1}};
  // Only the video-bearing shapes get mainMvUrls and a manifest. Atlas carries its media in
  // ext_params and picture in coverUrls. changed gets neither, and that missing field is what its
  // expectation keys on.
  if (work.shape == Shape::atlas) {
    photo["photoType"] = "VERTICAL_ATLAS";
    photo["ext_params"] = {{"atlas", atlas_of(id)}};
  } else if (work.shape == Shape::picture) {
    photo["photoType"] = "SINGLE_PICTURE";
  } else if (work.shape != Shape::changed) {
    photo["mainMvUrls"] = {{{"cdn", "tymov2.a.kwimgs.com"}, {"url", video_url(id)}}};
    photo["manifest"] = {
        {"adaptationSet",
         {{{"representation",
            {{{"url", video_url(id)}, {"backupUrl", {backup_url(id)}}, {"height", 960}}}}}}}};
  }
  // A success wraps the photo with result 1 and sibling counts, so a reader must descend into
  // "photo" rather than read the entry itself.
  return {{"result", 1},
          {"fid", "0"},
          {"counts", {{"fanCount", 12034}, {"followCount", 87}, {"photoCount", 215}}},
          {"photo", photo},
          {"serialInfo", {{"serialType", 0}}}};
}

// A key as the page writes it: every character of the description shifted +1.
std::string shifted(std::string_view description) {
  // Adds one to each byte, so "/" becomes "0" and "=" becomes ">". Every description built here is
  // ASCII: a fixed path plus a digit id.
  std::string key(description);
  for (char& c : key)
    c = static_cast<char>(c + 1);
  return key;
}

std::string page(const nlohmann::json& state) {
  // The page escapes "<" and ">" in its JSON (only strings can hold them), as \u003C and \u003E.
  std::string text;
  for (char c : dump(state)) {
    if (c == '<')
      text += "\\u003C";
    else if (c == '>')
      text += "\\u003E";
    else
      text += c;
  }
  // The state is assigned in an inline script followed by a separate app script. A reader has to
  // cut the object out between "window.INIT_STATE = " and the ";</script>" that ends it.
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>快手</title></head><body><div "
         "id=\"app\"></div>"
         "<script>window.INIT_STATE = " +
         text +
         ";</script><script src=\"//s1-10623.kwimgs.com/kos/nlav10623/h5/app.js\"></script></body></html>";
}

// The state around `entry` (the answer to `entry_path`): the share and user entries beside it,
// keyed by request descriptions (2026).
nlohmann::json init_state(const nlohmann::json& entry, std::string_view id,
                          std::string_view entry_path = "/rest/wd/ugH5App/photo/simple/info") {
  // All three keys share one query built from the id. The entry's key therefore follows from the
  // id and entry_path alone.
  const std::string query = "?photoId=" + std::string(id) + "&kpn=KUAISHOU&shareToken=X8a2sim";
  auto key = [&](std::string_view path) { return shifted("string-" + std::string(path) + query); };
  // nlohmann::json keeps object keys sorted, so the share and user entries may appear before or
  // after the entry in the page text. Readers must find the entry by its key, not by its position.
  return {
      {key("/rest/zt/share/w/web"), {{"result", 1}, {"share", {{"shareTitle", "快手"}, {"imageUrl", ""}}}}},
      {key(entry_path), entry},
      {key("/rest/wd/user/info"), {{"result", 1}, {"userInfo", {{"userId", kUserId}}}}}};
}

// The refusal body used for every blocked case on both K1 and K2. It carries no photo and a null
// error message.
Reply risk_reply() {
  return json_reply({{"result", 2}, {"error_msg", nullptr}});
}

Reply mobile_page(const Request& request, State& state, std::string_view kind, std::string_view id) {
  // This check comes first, so a desktop UA gets the refusal even for unknown ids and for user
  // pages.
  if (!request.mobile_ua()) return risk_reply();  // desktop user agents get the tiny refusal
  // User pages are answered for any eid without a work lookup. Their entry is keyed by the profile
  // path instead of the photo path.
  if (kind == "user")
    return html(page(init_state({{"result", 1}, {"user", {{"eid", id}, {"userName", "主页用户"}}}}, id,
                                "/rest/wd/ugH5App/user/profile")));
  // Sources rewrite /fw/long-video/ to /fw/photo/: the long-video page is only an app prompt.
  if (kind == "long-video")
    return html("<!DOCTYPE html><html><body><p>打开快手App观看完整视频</p></body></html>");
  // Only kind "photo" reaches this point, since the other two kinds returned above.
  const KuaishouWork* work = find_by_id(id);
  if (!work) return not_found();
  // The risk shape, the desktop_only shape and any work whose K1 route is marked broken all get
  // the same refusal. A reader can't tell them apart from this page.
  if (work->shape == Shape::risk || state.broken(work->work_id, "K1") || work->shape == Shape::desktop_only)
    return risk_reply();
  return html(page(init_state(photo_entry(*work), id)));
}

// Returns true when the Cookie header holds at least one name=value pair whose name is not did or
// didv, the two cookies short_link sets. Example: "did=x; didv=1" gives false and "did=x; sid=2"
// gives true. An empty header, or pairs without "=", give false.
bool has_user_cookie(const Request& request) {
  std::string cookies = request.header("Cookie");
  std::string_view rest = cookies;
  while (!rest.empty()) {
    auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    // For the last pair find returns npos, so rest is emptied and the loop ends after this pair.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Only leading spaces are trimmed, which covers the space after each ";".
    while (!pair.empty() && pair.front() == ' ')
      pair.remove_prefix(1);
    auto name = pair.substr(0, pair.find('='));
    if (!name.empty() && name != "did" && name != "didv" && pair.find('=') != std::string_view::npos)
      return true;
  }
  return false;
}

Reply desktop_page(const Request& request, State& state, std::string_view id) {
  const KuaishouWork* work = find_by_id(id);
  // A mobile UA is redirected to the mobile work page. This is the second hop of the
  // via_short_video chain.
  if (request.mobile_ua()) {
    if (!work) return not_found();
    return redirect(photo_url(id));
  }
  // Without a user cookie the answer is a captcha page, given before any lookup. Unknown, deleted
  // and refused works all look the same here.
  if (!has_user_cookie(request))
    return html(
        "<!DOCTYPE html><html><body><div "
        "class=\"captcha\">请完成下列验证后继续：滑块验证</div></body></html>");
  if (!work || work->shape == Shape::deleted || work->shape == Shape::missing) return not_found();
  // The four shapes whose mobile entry is a failure are refused here too. changed, atlas and
  // picture are served the same video page as the video shapes.
  const bool refused = work->shape == Shape::risk || work->shape == Shape::result2 ||
                       work->shape == Shape::captcha || work->shape == Shape::signature;
  if (state.broken(work->work_id, "K2") || refused) return risk_reply();
  // The root query points to the photo by this key, so a reader follows
  // $ROOT_QUERY.visionVideoDetail.photo.id to find the photo entry.
  std::string photo_key = "VisionVideoDetailPhoto:" + std::string(id);
  std::string author_key = "VisionVideoDetailAuthor:" + std::to_string(kUserId);
  nlohmann::json photo = {{"id", id},          {"caption", work->caption},  {"coverUrl", cover_url(id)},
                          {"duration", 93050}, {"photoUrl", video_url(id)}, {"likeCount", "1"}};
  // photoUrl is the only video address and has no backup. That is why the K2 expectation for
  // desktop_only clears also_accepted.
  nlohmann::json apollo = {{"defaultClient",
                            {{photo_key, photo},
                             {author_key, {{"id", std::to_string(kUserId)}, {"name", work->author}}},
                             {"$ROOT_QUERY.visionVideoDetail", {{"photo", {{"id", photo_key}}}}}}}};
  return html(
      "<!DOCTYPE html><html><head><title>快手</title></head><body><div id=\"app\"></div>"
      "<script>window.__APOLLO_STATE__=" +
      dump(apollo) + ";(function(){var s;})();</script></body></html>");
}

Reply short_link(std::string_view code) {
  std::string trimmed(code);
  // One trailing slash is dropped, so a code with or without a final "/" finds the same work.
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const KuaishouWork* work = find_by_code(trimmed);
  if (!work) return not_found();
  Reply reply;
  // profile redirects to the user page. via_short_video redirects to the desktop page, which sends
  // mobile UAs on again. Every other shape redirects to the mobile work page.
  if (work->shape == Shape::profile) {
    reply = redirect("https://v.m.chenzhongtech.com/fw/user/" + std::string(kProfileEid) +
                     "?fid=0&cc=share_copylink");
  } else if (work->shape == Shape::via_short_video) {
    reply = redirect("https://www.kuaishou.com/short-video/" + std::string(work->photo_id) +
                     "?authorId=3xq9sim&streamSource=find&area=homexxbrilliant");
  } else {
    reply = redirect(photo_url(work->photo_id));
  }
  // Every redirect sets did and didv. has_user_cookie ignores both names, so a reader that replays
  // the short link's cookies still gets the captcha page on K2.
  reply.headers.push_back(
      {"Set-Cookie", "did=web_5c3d8f0a1b2e4d6f8a9b0c1d2e3f4a5b; Path=/; Max-Age=31536000"});
  reply.headers.push_back({"Set-Cookie", "didv=1760000000000; Path=/; Max-Age=31536000"});
  return reply;
}

std::optional<Reply> handle(const Request& request, State& state) {
  const std::string& host = request.host;
  const std::string& path = request.path;
  // Everything after the leading slash is taken as the code.
  if (host == "v.kuaishou.com" || host == "v.kuaishou.cn") return short_link(path.substr(1));
  // www.kuaishou.com/f/<code>: what it answers is not known; taken to be a short link.
  if (host == "www.kuaishou.com" && path.rfind("/f/", 0) == 0) return short_link(path.substr(3));
  if (host == "v.m.chenzhongtech.com" || host == "kph8gvfz.m.chenzhongtech.com" || host == "m.gifshow.com" ||
      host == "c.kuaishou.com") {
    // The rest of the path after the matched prefix is passed on as the id; a path matching none
    // of the prefixes gets no answer.
    for (std::string_view kind : {"photo", "long-video", "user"}) {
      std::string prefix = "/fw/" + std::string(kind) + "/";
      if (path.rfind(prefix, 0) == 0) return mobile_page(request, state, kind, path.substr(prefix.size()));
    }
    return std::nullopt;
  }
  // Only /short-video/ paths are answered on these hosts, so the graphql request of K3 gets no
  // reply.
  if (host == "www.kuaishou.com" || host == "video.kuaishou.com") {
    std::string prefix = "/short-video/";
    if (path.rfind(prefix, 0) == 0) return desktop_page(request, state, path.substr(prefix.size()));
    return std::nullopt;
  }
  if (host == "tymov2.a.kwimgs.com") return media_reply(state, "video", path);
  // The .m4a test must come before the image branch, which lists this host too. The length check
  // keeps substr in range.
  if (host == "p23.a.yximgs.com" && path.size() > 4 && path.substr(path.size() - 4) == ".m4a")
    return media_reply(state, "audio", path);
  if (host == "p2.a.yximgs.com" || host == "p4-pro.a.yximgs.com" || host == "p23.a.yximgs.com")
    return media_reply(state, "image", path);
  return std::nullopt;
}

Expect error_expect(std::string error, std::string route, std::string note = {}) {
  return {.error = std::move(error), .route = std::move(route), .note = std::move(note)};
}

// The expected title is the caption, and the backup URL is accepted in place of the primary.
Expect video_expect(const KuaishouWork& work, std::string route) {
  std::string id(work.photo_id);
  return {.route = std::move(route),
          .title = std::string(work.caption),
          .cover = cover_url(id),
          .videos = {video_url(id)},
          .also_accepted = {backup_url(id)},
          .author = std::string(work.author)};
}

// Inputs come out in the order short_link, full_address, share_text, desktop_address. The profile
// entry has no photo id, so it uses the user page as its full address and gets no desktop address.
std::vector<Input> inputs_of(const KuaishouWork& work) {
  std::string id(work.photo_id);
  std::string short_link = "https://v.kuaishou.com/" + std::string(work.code);
  std::vector<Input> inputs = {
      {"short_link", short_link},
      {"share_text", short_link + " " + std::string(work.caption.empty() ? "快手作品" : work.caption) +
                         " 该作品在快手被播放过5,675.4万次，点击链接，打开【快手】直接观看！"}};
  if (id.empty()) {
    inputs.push_back({"full_address", "https://v.m.chenzhongtech.com/fw/user/" + std::string(kProfileEid)});
    return inputs;
  }
  // Inserted at index 1 to keep full_address between the short link and the share text.
  inputs.insert(inputs.begin() + 1, Input{"full_address", photo_url(id)});
  inputs.push_back({"desktop_address", "https://www.kuaishou.com/short-video/" + id + "?authorId=3xq9sim"});
  return inputs;
}

// Built in kWorks order; each case sets kind, description and expect from the shape.
std::vector<Work> works() {
  std::vector<Work> out;
  for (const auto& entry : kWorks) {
    Work work{.id = std::string(entry.work_id), .site = "kuaishou", .inputs = inputs_of(entry)};
    std::string id(entry.photo_id);
    switch (entry.shape) {
      case Shape::video:
        work.kind = "video";
        work.description =
            "a video (K1); also by v.kuaishou.cn, /f/, "
            "video.kuaishou.com, c.kuaishou.com, long-video, gifshow and random-subdomain addresses";
        work.expect = video_expect(entry, "K1");
        // Each extra input reaches handle through another branch: the .cn short-link host, the /f/
        // prefix, the second desktop host, the third mobile host, the long-video prompt, the
        // gifshow host and the second mobile subdomain.
        work.inputs.push_back({"short_link_cn", "https://v.kuaishou.cn/" + std::string(entry.code)});
        work.inputs.push_back({"f_link", "https://www.kuaishou.com/f/" + std::string(entry.code)});
        work.inputs.push_back({"video_host", "https://video.kuaishou.com/short-video/" + id +
                                                 "?authorId=3xq9sim&streamSource=find"});
        work.inputs.push_back(
            {"c_host", "https://c.kuaishou.com/fw/photo/" + id + "?fid=0&cc=share_copylink"});
        work.inputs.push_back({"long_video", "https://v.m.chenzhongtech.com/fw/long-video/" + id});
        work.inputs.push_back({"gifshow", "https://m.gifshow.com/fw/photo/" + id});
        work.inputs.push_back(
            {"random_subdomain", "https://kph8gvfz.m.chenzhongtech.com/fw/photo/" + id + "?cc=share"});
        break;
      case Shape::via_short_video:
        work.kind = "video";
        work.description =
            "the short link 302s to www.kuaishou.com/short-video/<id>, which 302s a mobile UA on";
        work.expect = video_expect(entry, "K1");
        break;
      case Shape::atlas:
        work.kind = "images";
        work.description = "VERTICAL_ATLAS: pictures from ext_params.atlas, music on the same host";
        work.expect = {.route = "K1",
                       .title = std::string(entry.caption),
                       .cover = cover_url(id),
                       .images = {"https://p23.a.yximgs.com" + atlas_path(id, 0),
                                  "https://p23.a.yximgs.com" + atlas_path(id, 1),
                                  "https://p23.a.yximgs.com" + atlas_path(id, 2)},
                       .music = "https://p23.a.yximgs.com" + music_path(id),
                       .author = std::string(entry.author)};
        break;
      case Shape::picture:
        work.kind = "images";
        work.description = "SINGLE_PICTURE: the picture is coverUrls[0].url";
        work.expect = {.route = "K1",
                       .title = std::string(entry.caption),
                       .cover = cover_url(id),
                       .images = {cover_url(id)},
                       .author = std::string(entry.author)};
        break;
      case Shape::deleted:
      case Shape::missing:
        work.kind = "deleted";
        work.description = entry.shape == Shape::deleted
                               ? "the photo entry is {\"result\":400002,\"error_msg\":\"该作品已删除\",…}"
                               : "the photo entry is {\"result\":400002,\"error_msg\":\"作品不存在\",…}";
        // Deleted and missing differ only in error_msg and expect the same error on K1.
        work.expect =
            error_expect("WORK_UNAVAILABLE", "K1", "error_msg says deleted or missing (an assumption)");
        break;
      case Shape::risk:
        work.kind = "risk_control";
        work.description = "the work page is the tiny JSON {\"result\":2,\"error_msg\":null}";
        work.expect = error_expect("RISK_CONTROL", "K1");
        break;
      case Shape::result2:
        work.kind = "risk_control";
        work.description =
            "the photo entry is {\"result\":2,\"error_msg\":null,\"request_id\":…}, every time";
        work.expect = error_expect("RISK_CONTROL", "K1");
        break;
      case Shape::captcha:
        work.kind = "risk_control";
        work.description =
            "the photo entry is {\"result\":2001,\"error_msg\":\"[2001] antispam need captcha\","
            "\"captchaConfig\":…}";
        work.expect = error_expect("RISK_CONTROL", "K1", "a captcha");
        break;
      case Shape::signature:
        work.kind = "risk_control";
        work.description = "the photo entry is {\"result\":50,\"error_msg\":\"签名验证失败\"}";
        work.expect = error_expect("RISK_CONTROL", "K1", "a failed signature check");
        break;
      case Shape::changed:
        work.kind = "changed";
        work.description = "a VIDEO photo object without mainMvUrls";
        work.expect = error_expect("UPSTREAM_CHANGED", "K1");
        break;
      case Shape::desktop_only:
        work.kind = "fallback";
        work.description = "K1 broken by design (result:2); K2 answers only with a user cookie";
        // mobile_page refuses this shape regardless of State, so K1 fails for it either way.
        work.broken_routes = {"K1"};
        work.expect = error_expect("RISK_CONTROL", "K1", "K2 is not taken without a user cookie");
        // With a user cookie the reader is expected to reach K2 and the same video.
        work.with_user_cookie = video_expect(entry, "K2");
        work.with_user_cookie->also_accepted.clear();
        break;
      case Shape::profile:
        work.kind = "not_a_work";
        work.description = "a profile: the short link leads to /fw/user/";
        // The route is empty because a profile link should be rejected before any route is taken.
        work.expect = error_expect("UNSUPPORTED_LINK", "");
        break;
    }
    out.push_back(std::move(work));
  }
  return out;
}

}  // namespace

// The host list matches the hosts handle answers. K3 is listed as a route, but handle answers no
// graphql path.
Site make_kuaishou() {
  return {
      .name = "kuaishou",
      .display_name = "快手",
      .hosts = {"v.kuaishou.com", "v.kuaishou.cn", "www.kuaishou.com", "video.kuaishou.com", "c.kuaishou.com",
                "v.m.chenzhongtech.com", "kph8gvfz.m.chenzhongtech.com", "m.gifshow.com",
                "tymov2.a.kwimgs.com", "p2.a.yximgs.com", "p4-pro.a.yximgs.com", "p23.a.yximgs.com"},
      .routes =
          {{.id = "K1",
            .request = "GET the short link (UA-IPHONE, no redirects), then GET "
                       "https://v.m.chenzhongtech.com/fw/photo/<photoId>; window.INIT_STATE, the entry "
                       "keyed by the shifted \"string-/rest/wd/ugH5App/photo/simple/info?…\"",
            .when_broken = "the page is {\"result\":2,\"error_msg\":null} (also for any desktop UA)"},
           {.id = "K2",
            .request =
                "GET https://www.kuaishou.com/short-video/<photoId> with a desktop UA and a user cookie "
                "(any cookie besides did/didv); window.__APOLLO_STATE__",
            .when_broken = "{\"result\":2,\"error_msg\":null}; without a user cookie: a slider-captcha page",
            .needs_user_cookie = true},
           {.id = "K3",
            .request = "POST https://www.kuaishou.com/graphql (not served: query text unknown)",
            .needs_user_cookie = true}},
      .works = works(),
      .handle = handle,
  };
}

}  // namespace sitesim
