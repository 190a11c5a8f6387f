// Kuaishou against its hosts played on 127.0.0.1: the replies are the trimmed shapes the sites
// are known to send.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/sites/common.h"
#include "service/sites/sites.h"
#include "tests/sites/fake_sites.h"

namespace {

using Json = nlohmann::json;
using service::ErrorKind;
using service::Work;
using sites_testing::FakeSites;
using sites_testing::header_of;
using sites_testing::is_error;
using sites_testing::is_work;
using sites_testing::SiteUpstream;

// Drives the extractor from make_kuaishou against local HTTPS hosts run by FakeSites and checks
// the Work or ErrorKind it returns. photo() builds the photo entry's JSON text, and page() wraps
// it in the mobile page's window.INIT_STATE. shifted(), escaped_key() and the two builders after
// them make the variant page whose keys are shifted request descriptions. Each test starts from
// SetUp's routes: a 302 from the share link to the mobile photo page, and page(photo()) served
// there. Tests then swap replies with serve_page, sites.reply or sites.on and call resolve;
// sites.seen() and sites.count() show which requests went out and with which headers.
constexpr std::string_view photo_id = "5239938275131911888";
constexpr std::string_view video_url = "https://tymov2.a.kwimgs.com/upic/2026/x_b_B1.mp4?tag=1";
constexpr std::string_view cover_url = "https://p2.a.yximgs.com/upic/2026/c.jpg";

// The entry is spliced together as raw text, so type and result land verbatim: photo("VIDEO", 2)
// yields {"result":2,...,"photoType":"VIDEO",...}. Video and atlas fields are present for every
// type, so in the tests photoType alone decides which of them becomes the Work.
std::string photo(std::string_view type = "VIDEO", int result = 1) {
  return R"({"result":)" + std::to_string(result) + R"(,"photo":{"photoId":")" + std::string(photo_id) +
         R"(","photoType":")" + std::string(type) +
         R"(","caption":"爸爸认为女儿 #日常","userName":"作者","userId":3468837650,
         "coverUrls":[{"cdn":"p2.a.yximgs.com","url":")" +
         std::string(cover_url) + R"("}],
         "mainMvUrls":[{"cdn":"tymov2.a.kwimgs.com","url":")" +
         std::string(video_url) + R"("}],
         "ext_params":{"atlas":{"cdn":["p23.a.yximgs.com"],"cdnList":[{"cdn":"p23.a.yximgs.com"}],
           "list":["/ufile/atlas/a_0.webp","/ufile/atlas/a_1.webp"],"music":"/ufile/atlas/m.m4a"}}}})";
}

// The mobile page: the share entry first, then the photo entry, as the state keys are.
std::string page(const std::string& photo_entry) {
  // The state keys are written already shifted and are used as they stand. The photo entry comes
  // second, after an entry that has result 1 but no photo, so the extractor cannot simply take the
  // first successful entry.
  return "<!DOCTYPE html><html><head><title>快手</title></head><body><div id=\"app\"></div>"
         "<script>window.INIT_STATE = {\"0sftu0{u0tibsf0x0xfc\":{\"result\":1,\"share\":{}},"
         "\"0sftu0xe0vhI6Bqq0qipup0tjnqmf0jogp\":" +
         photo_entry + "};\n</script></body></html>";
}

// The 2026 page: every key a whole request description shifted +1 per character, ">" (a shifted
// "=") written as \u003E. `photo_entry` stands at the photo request's key.
std::string shifted(std::string_view text) {
  // Each byte goes up by one: "ab" becomes "bc" and "=" becomes ">". Multi-byte text is shifted
  // byte by byte.
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(c + 1);
  return out;
}
std::string escaped_key(std::string_view description) {
  std::string out;
  for (char c : shifted(description)) {
    if (c == '>')
      out += "\\u003E";
    else
      out += c;
  }
  return out;
}
// Three entries, each keyed by "string-" plus a request path and one shared query that carries
// photo_id. The share request gets other_entry, the photo info request gets photo_entry, and the
// user request gets a bare result. other_entry defaults to a plain success, so a test can put a
// full photo there instead.
std::string page_2026(const std::string& photo_entry, const std::string& other_entry = R"({"result":1})") {
  const std::string query = "?photoId=" + std::string(photo_id) + "&kpn=KUAISHOU";
  return "<!DOCTYPE html><html><body><div id=\"app\"></div><script>window.INIT_STATE = {\"" +
         escaped_key("string-/rest/zt/share/w/web" + query) + "\":" + other_entry + ",\"" +
         escaped_key("string-/rest/wd/ugH5App/photo/simple/info" + query) + "\":" + photo_entry + ",\"" +
         escaped_key("string-/rest/wd/user/info" + query) + "\":{\"result\":1}};</script></body></html>";
}
// The photo entry as 2026 pages carry it around the photo object.
std::string entry_2026(const std::string& photo_object_entry) {
  // result and photo are copied from the given entry, so photo("VIDEO", 2) still carries result 2
  // here. fid, counts and serialInfo only surround them. The input must have both members, as
  // every photo() text does.
  const Json entry = Json::parse(photo_object_entry);
  Json out = {{"result", entry["result"]},
              {"fid", "0"},
              {"counts", {{"fanCount", 1}, {"followCount", 2}, {"photoCount", 3}}},
              {"photo", entry["photo"]},
              {"serialInfo", {{"serialType", 0}}}};
  return out.dump();
}

// The fake hosts answer the default names plus one extra wildcard, which the .cn share link in
// LinkFormsReachThePhotoPage needs.
std::vector<std::string> names_with_cn() {
  std::vector<std::string> names = sites_testing::default_names();
  names.push_back("*.kuaishou.cn");
  return names;
}

// Each test gets fresh hosts, an upstream over them and an extractor made without options. The
// cookie-only desktop route therefore stays off unless a test builds its own extractor.
class KuaishouTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp stops the test before its body sends any request.
    ASSERT_TRUE(sites.valid()) << "no openssl command to make test certificates";
    // The share link's usual road: 302 to the mobile page.
    sites.redirect(
        "v.kuaishou.com", "/qxuCaH",
        "https://v.m.chenzhongtech.com/fw/photo/" + std::string(photo_id) + "?cc=share_copylink&fid=1");
    // The redirect's target carries a query, yet this reply, registered on the bare path, still
    // answers it.
    serve_page(page(photo()));
  }
  // Replaces the 200 reply at /fw/photo/<photo_id> on the given host. Tests call it again after
  // SetUp to swap the page.
  void serve_page(std::string body, std::string host = "v.m.chenzhongtech.com") {
    sites.reply(std::move(host), "/fw/photo/" + std::string(photo_id), 200, std::move(body));
  }
  service::Outcome resolve(std::string_view link) { return extractor->resolve(link, upstream); }

  // Declared before upstream, which is built from it. Members are constructed in declaration
  // order, so moving sites below upstream would hand upstream an unbuilt object.
  FakeSites sites{names_with_cn()};
  SiteUpstream upstream{sites};
  std::unique_ptr<service::Extractor> extractor = service::sites::make_kuaishou();
};

TEST_F(KuaishouTest, ShareLinkGivesTheVideoWork) {
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.title, "爸爸认为女儿 #日常");
  EXPECT_EQ(work.cover.url, cover_url);
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, video_url);
  // The video address is returned with no extra request headers.
  EXPECT_TRUE(work.videos[0].headers.empty());
  EXPECT_TRUE(work.images.empty());
  EXPECT_EQ(work.author, "作者");
  // K1 names the mobile-page route; the desktop page reports K2, as
  // DesktopRouteOnlyWithTheUsersCookie shows.
  EXPECT_EQ(work.route, "K1");
  EXPECT_EQ(service::sites::make_kuaishou()->service_path(), "/video/kuaishou");

  // Both requests went as a phone, with the share host as Referer.
  const auto seen = sites.seen();
  // Exactly two requests: the 302 and the page. Both carry the share host as Referer, even after
  // the hop to another host.
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_NE(header_of(request, "User-Agent").find("iPhone"), std::string::npos);
    EXPECT_EQ(header_of(request, "Referer"), "https://v.kuaishou.com/");
  }
  // The page request keeps the redirect's query string rather than rebuilding the address from the
  // id.
  EXPECT_EQ(seen[1].target, "/fw/photo/" + std::string(photo_id) + "?cc=share_copylink&fid=1");
}

TEST_F(KuaishouTest, CookiesOfTheShareLinkReachThePage) {
  // A custom handler lets the 302 also set a cookie, and SetUp's page reply still answers the
  // Location.
  sites.on("GET", "v.kuaishou.com", "/cookie", [](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Set-Cookie", "did=web_abc; Path=/");
    response.set_header("Location", "https://v.m.chenzhongtech.com/fw/photo/5239938275131911888");
  });
  ASSERT_TRUE(is_work(resolve("https://v.kuaishou.com/cookie")));
  // Only the name=value pair is passed on to the page request; the Path attribute is not.
  EXPECT_EQ(header_of(sites.seen().back(), "Cookie"), "did=web_abc");
}

TEST_F(KuaishouTest, EveryLinkFormIsKuaishous) {
  // A local extractor of the same kind as the fixture's, used only to read domains(); no request
  // is made.
  const auto extractor = service::sites::make_kuaishou();
  for (std::string_view host :
       {"v.kuaishou.com", "v.kuaishou.cn", "www.kuaishou.com", "video.kuaishou.com", "c.kuaishou.com",
        "v.m.chenzhongtech.com", "kph8gvfz.m.chenzhongtech.com", "m.gifshow.com"}) {
    // Covers the share hosts, the www, video and c hosts, both the v and the random-looking
    // subdomain of the mobile page host, and the gifshow host.
    EXPECT_TRUE(service::sites::host_matches_any(host, extractor->domains())) << host;
  }
}

TEST_F(KuaishouTest, LinkFormsReachThePhotoPage) {
  const std::string id(photo_id);
  // This short link takes two hops: first to the desktop short-video page, whose redirect on the
  // next line leads on to the mobile page.
  sites.redirect("v.kuaishou.com", "/2yAnzeZ", "https://www.kuaishou.com/short-video/" + id + "?authorId=3x");
  sites.redirect("www.kuaishou.com", "/short-video/" + id, "https://v.m.chenzhongtech.com/fw/photo/" + id);
  sites.redirect("v.kuaishou.cn", "/qxuCaH", "https://v.m.chenzhongtech.com/fw/photo/" + id + "?fid=2");
  sites.redirect("www.kuaishou.com", "/f/X7aB2cD9",
                 "https://v.m.chenzhongtech.com/fw/photo/" + id + "?fid=3");
  sites.redirect("video.kuaishou.com", "/short-video/" + id, "https://v.m.chenzhongtech.com/fw/photo/" + id);
  // These three hosts serve the page themselves, so links to them must be read there and not moved
  // to the v subdomain.
  serve_page(page(photo()), "kph8gvfz.m.chenzhongtech.com");
  serve_page(page(photo()), "m.gifshow.com");
  serve_page(page(photo()), "c.kuaishou.com");
  struct Case {
    std::string link;
    std::string page_host;  // where the page was read
  };
  // No reply exists at /fw/long-video/, so that case passes only if the extractor asks for the
  // /fw/photo/ path with the same id.
  const Case cases[] = {
      {"https://v.kuaishou.com/qxuCaH", "v.m.chenzhongtech.com"},
      {"https://v.kuaishou.com/2yAnzeZ", "v.m.chenzhongtech.com"},  // through /short-video/
      {"https://www.kuaishou.com/short-video/" + id + "?authorId=3x", "v.m.chenzhongtech.com"},
      {"https://v.m.chenzhongtech.com/fw/photo/" + id + "?fid=1", "v.m.chenzhongtech.com"},
      {"https://kph8gvfz.m.chenzhongtech.com/fw/photo/" + id, "kph8gvfz.m.chenzhongtech.com"},
      {"https://m.gifshow.com/fw/photo/" + id, "m.gifshow.com"},
      {"https://v.m.chenzhongtech.com/fw/long-video/" + id, "v.m.chenzhongtech.com"},
      {"https://v.kuaishou.cn/qxuCaH", "v.m.chenzhongtech.com"},
      {"https://www.kuaishou.com/f/X7aB2cD9", "v.m.chenzhongtech.com"},
      {"https://video.kuaishou.com/short-video/" + id + "?authorId=3x", "v.m.chenzhongtech.com"},
      {"https://c.kuaishou.com/fw/photo/" + id + "?fid=0&cc=share_copylink", "c.kuaishou.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // forget() clears the request record but keeps the routes set above, so each case's count
    // starts from zero.
    sites.forget();
    const auto outcome = resolve(c.link);
    ASSERT_TRUE(is_work(outcome));
    EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, video_url);
    EXPECT_EQ(std::get<Work>(outcome).id, id);
    // Exactly one page fetch at the host the case names, so the page is neither read twice nor
    // skipped.
    EXPECT_EQ(sites.count(c.page_host, "/fw/photo/" + id), 1);
  }
}

TEST_F(KuaishouTest, ProfilesAreNotWorks) {
  // A share link whose redirect leads to a user page is followed once, then refused as
  // unsupported_link.
  sites.redirect("v.kuaishou.com", "/user1", "https://v.m.chenzhongtech.com/fw/user/3xabc?fid=1");
  EXPECT_TRUE(is_error(resolve("https://v.kuaishou.com/user1"), ErrorKind::unsupported_link));
  // The first resolve did send the share request, so the record is cleared before checking that a
  // direct user link sends none.
  sites.forget();
  EXPECT_TRUE(is_error(resolve("https://v.m.chenzhongtech.com/fw/user/3xabc"), ErrorKind::unsupported_link));
  EXPECT_TRUE(sites.seen().empty());
}

TEST_F(KuaishouTest, AtlasGivesPicturesAndMusic) {
  // mainMvUrls is still in the entry, but a VERTICAL_ATLAS work takes the atlas instead and has no
  // video.
  serve_page(page(photo("VERTICAL_ATLAS")));
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_TRUE(work.videos.empty());
  ASSERT_EQ(work.images.size(), 2u);
  EXPECT_EQ(work.images[0].url, "https://p23.a.yximgs.com/ufile/atlas/a_0.webp");
  EXPECT_EQ(work.images[1].url, "https://p23.a.yximgs.com/ufile/atlas/a_1.webp");
  EXPECT_EQ(work.music.url, "https://p23.a.yximgs.com/ufile/atlas/m.m4a");
  // The cover still comes from coverUrls, not from the atlas.
  EXPECT_EQ(work.cover.url, cover_url);
}

TEST_F(KuaishouTest, SinglePictureIsItsCover) {
  // A single picture has no list of its own, so its one image is the cover address.
  serve_page(page(photo("SINGLE_PICTURE")));
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_TRUE(work.videos.empty());
  ASSERT_EQ(work.images.size(), 1u);
  EXPECT_EQ(work.images[0].url, cover_url);
}

TEST_F(KuaishouTest, FailuresMapToTheTaxonomy) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    ErrorKind kind;
  };
  std::string no_cover = photo();
  // Renaming the key removes the field while keeping the JSON valid: "coverUrls" is 9 characters
  // and "mainMvUrls" 10, so each replace swaps exactly the key.
  no_cover.replace(no_cover.find("coverUrls"), 9, "coverUrlz");
  std::string no_video = photo();
  no_video.replace(no_video.find("mainMvUrls"), 10, "mainMvUrlz");
  // A bare JSON body with result 2 and no HTML already counts as the risk check. Result 109 is
  // unknown and is reported as upstream_changed. A missing cover fails like a missing video.
  // Status 404 maps to work_unavailable, 429 to risk_control and 503 to upstream_unreachable.
  const Case cases[] = {
      {"refused agent", 200, R"({"result":2,"error_msg":null})", ErrorKind::risk_control},
      {"photo result 2", 200, page(photo("VIDEO", 2)), ErrorKind::risk_control},
      {"unknown result", 200, page(photo("VIDEO", 109)), ErrorKind::upstream_changed},
      {"no state", 200, "<html><body><script>window.OTHER = {}</script></body></html>",
       ErrorKind::upstream_changed},
      {"state not JSON", 200, "<html><script>window.INIT_STATE = {result:</script></html>",
       ErrorKind::upstream_changed},
      {"no photo", 200, page(R"({"result":1})"), ErrorKind::upstream_changed},
      {"no cover", 200, page(no_cover), ErrorKind::upstream_changed},
      {"no video", 200, page(no_video), ErrorKind::upstream_changed},
      {"gone", 404, "", ErrorKind::work_unavailable},
      {"rate limited", 429, "", ErrorKind::risk_control},
      {"server down", 503, "", ErrorKind::upstream_unreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case swaps the page reply, while SetUp's share redirect stays, so every case goes
    // through it.
    sites.reply("v.m.chenzhongtech.com", "/fw/photo/" + std::string(photo_id), c.status, c.body);
    EXPECT_TRUE(is_error(resolve("https://v.kuaishou.com/qxuCaH"), c.kind));
  }
}

TEST_F(KuaishouTest, PageOf2026GivesTheWork) {
  // The same photo wrapped as a keyed-state entry must give the same id, title, cover, video and
  // route as page(photo()) does.
  serve_page(page_2026(entry_2026(photo())));
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.id, photo_id);
  EXPECT_EQ(work.title, "爸爸认为女儿 #日常");
  EXPECT_EQ(work.cover.url, cover_url);
  ASSERT_EQ(work.videos.size(), 1u);
  EXPECT_EQ(work.videos[0].url, video_url);
  EXPECT_EQ(work.route, "K1");

  // Atlas entries in this shape also keep their images and music.
  serve_page(page_2026(entry_2026(photo("VERTICAL_ATLAS"))));
  const auto atlas = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(atlas));
  EXPECT_EQ(std::get<Work>(atlas).images.size(), 2u);
  EXPECT_EQ(std::get<Work>(atlas).music.url, "https://p23.a.yximgs.com/ufile/atlas/m.m4a");
}

// What stands at the photo request's key decides, even when another entry holds a photo.
TEST_F(KuaishouTest, EntriesOf2026AreClassified) {
  struct Case {
    std::string name;
    std::string entry;
    ErrorKind kind;
    int asked;  // page requests: result 2 is asked once more
  };
  // Only plain result 2 earns a second page request. The captcha 2001, the signature 50 and both
  // 400002 entries are final after one request, and 400002 maps to work_unavailable whichever
  // message it carries.
  const Case cases[] = {
      {"not now", R"({"result":2,"error_msg":null,"request_id":"REQ_1"})", ErrorKind::risk_control, 2},
      {"captcha",
       R"({"result":2001,"error_msg":"[2001] antispam need captcha","captchaConfig":"{\"type\":1}"})",
       ErrorKind::risk_control, 1},
      {"signature", R"({"result":50,"error_msg":"签名验证失败"})", ErrorKind::risk_control, 1},
      {"deleted", R"({"result":400002,"error_msg":"该作品已删除"})", ErrorKind::work_unavailable, 1},
      {"missing", R"({"result":400002,"error_msg":"作品不存在"})", ErrorKind::work_unavailable, 1},
      {"ok without photo", R"({"result":1,"fid":"0"})", ErrorKind::upstream_changed, 1},
      {"unknown result", R"({"result":109,"error_msg":"something else"})", ErrorKind::upstream_changed, 1},
  };
  const std::string id(photo_id);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The share key holds a complete photo entry with result 1, so success here would mean the
    // wrong entry had been read.
    serve_page(page_2026(c.entry, entry_2026(photo())));
    // Cleared after serve_page, so count() below holds only this case's page requests.
    sites.forget();
    const auto outcome = resolve("https://v.m.chenzhongtech.com/fw/photo/" + id);
    EXPECT_TRUE(is_error(outcome, c.kind));
    EXPECT_EQ(sites.count("v.m.chenzhongtech.com", "/fw/photo/" + id), c.asked);
  }
}

// Keys that decode to no photo request: the first entry with result and photo, as before 2026.
TEST_F(KuaishouTest, UndecodableKeysFallBackToTheEntryHoldingAPhoto) {
  const std::string state_of = "<html><body><script>window.INIT_STATE = ";
  // Keys a1 and b2 shift back to no request description. The second entry, the first one holding
  // both result and photo, then supplies the work.
  serve_page(state_of + R"({"a1":{"result":1,"share":{}},"b2":)" + photo() + "};</script></body></html>");
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  EXPECT_EQ(std::get<Work>(outcome).videos.at(0).url, video_url);

  serve_page(state_of +
             R"({"a1":{"result":2001,"error_msg":"[2001] antispam need captcha"}};</script></body></html>)");
  // With no decodable photo key and no entry holding a photo, even a captcha result is reported as
  // upstream_changed. The same entry at a decoded photo key gives risk_control in the
  // classification test above.
  EXPECT_TRUE(is_error(resolve("https://v.kuaishou.com/qxuCaH"), ErrorKind::upstream_changed));
}

// The work's id is the photo id: the photo object's, else the page address's.
TEST_F(KuaishouTest, WorkIdIsThePhotoId) {
  const std::string id(photo_id);
  std::string no_id = photo();
  // "photoId" is 7 characters; renaming it to photoIx leaves the photo object without an id.
  no_id.replace(no_id.find("photoId"), 7, "photoIx");
  const std::string other_id = "5240000000000000077";
  // This page's keys name photo_id in their query. Getting other_id back therefore shows the id is
  // taken from the page address, not from the keys.
  sites.reply("m.gifshow.com", "/fw/photo/" + other_id, 200, page_2026(entry_2026(no_id)));
  struct Case {
    std::string link;
    std::string id;
  };
  const Case cases[] = {
      {"https://v.kuaishou.com/qxuCaH", id},
      {"https://v.m.chenzhongtech.com/fw/long-video/" + id, id},
      {"https://m.gifshow.com/fw/photo/" + other_id + "?fid=1", other_id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const auto outcome = resolve(c.link);
    ASSERT_TRUE(is_work(outcome));
    EXPECT_EQ(std::get<Work>(outcome).id, c.id);
  }
}

TEST_F(KuaishouTest, IntermittentResultTwoIsAskedOnceMore) {
  int asked = 0;
  sites.on("GET", "v.m.chenzhongtech.com", "/fw/photo/" + std::string(photo_id),
           [&asked](const httplib::Request&, httplib::Response& response) {
             // The first request answers result 2 and later ones result 1. asked counts page
             // requests, so 2 means exactly one retry.
             response.set_content(page(photo("VIDEO", ++asked == 1 ? 2 : 1)), "text/html");
           });
  const auto outcome = resolve("https://v.kuaishou.com/qxuCaH");
  ASSERT_TRUE(is_work(outcome));
  EXPECT_EQ(asked, 2);
}

TEST_F(KuaishouTest, ShareLinkFailuresAreClassified) {
  // reply() replaces SetUp's redirect on the share path, and a 503 there is reported as
  // upstream_unreachable.
  sites.reply("v.kuaishou.com", "/qxuCaH", 503, "");
  EXPECT_TRUE(is_error(resolve("https://v.kuaishou.com/qxuCaH"), ErrorKind::upstream_unreachable));
  // A 200 to the share link is taken as the page itself.
  sites.reply("v.kuaishou.com", "/qxuCaH", 200, page(photo()));
  EXPECT_TRUE(is_work(resolve("https://v.kuaishou.com/qxuCaH")));
}

TEST_F(KuaishouTest, DesktopRouteOnlyWithTheUsersCookie) {
  // A desktop page whose __APOLLO_STATE__ holds photo data under VisionVideoDetailPhoto:<id> and
  // author data under VisionVideoDetailAuthor:1. The title, author and video checked below come
  // from these two entries.
  const std::string apollo =
      R"(<html><body><script>window.__APOLLO_STATE__ = {"defaultClient":{"VisionVideoDetailPhoto:)" +
      std::string(photo_id) +
      R"(":{"caption":"桌面标题","coverUrl":"https://p1.a.yximgs.com/c.jpg","photoUrl":"https://v2.kwimgs.com/d.mp4"},"VisionVideoDetailAuthor:1":{"name":"桌面作者"}}};</script></body></html>)";
  sites.reply("www.kuaishou.com", "/short-video/" + std::string(photo_id), 200, apollo);
  // The mobile page carries no state, so the mobile route fails in both halves of this test.
  serve_page("<html><body>captcha</body></html>");

  {
    // Without a cookie, the failure stays upstream_changed and the desktop page is never
    // requested.
    EXPECT_TRUE(is_error(service::sites::make_kuaishou()->resolve("https://v.kuaishou.com/qxuCaH", upstream),
                         ErrorKind::upstream_changed));
    EXPECT_EQ(sites.count("www.kuaishou.com", "/short-video/" + std::string(photo_id)), 0);
  }
  // kuaishou_cookie enables the desktop route. The last request goes there with the cookie exactly
  // as given and a Windows agent, and the work reports route K2.
  const auto outcome = service::sites::make_kuaishou({.kuaishou_cookie = "did=web_user; userId=1"})
                           ->resolve("https://v.kuaishou.com/qxuCaH", upstream);
  ASSERT_TRUE(is_work(outcome));
  const Work& work = std::get<Work>(outcome);
  EXPECT_EQ(work.route, "K2");
  EXPECT_EQ(work.id, photo_id);
  EXPECT_EQ(work.title, "桌面标题");
  EXPECT_EQ(work.author, "桌面作者");
  EXPECT_EQ(work.videos.at(0).url, "https://v2.kwimgs.com/d.mp4");
  const auto seen = sites.seen();
  EXPECT_EQ(header_of(seen.back(), "Cookie"), "did=web_user; userId=1");
  EXPECT_NE(header_of(seen.back(), "User-Agent").find("Windows NT"), std::string::npos);
}

}  // namespace
