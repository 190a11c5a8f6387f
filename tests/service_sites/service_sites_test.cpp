// The nine sites through the service's HTTP doors, against the site simulator: the service runs
// on 127.0.0.1 with its real outbound side (https_proxy/http_proxy to the simulator, its CA
// trusted), and a real HTTP client asks it both ways a user's tools do: GET /api/v1/parse, and
// the program's signed POST /video/<site>, its form made by the program's own signing code and
// its addresses read the way the program reads them. Every input of every work of the catalogue
// must come back as the catalogue says; a broken route falls back in the sheet's order; an
// address that needs a Referer plays through the relay.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/codepage.h"
#include "net/decode.h"
#include "net/fetch.h"
#include "resolve/exchange.h"
#include "resolve/reply_addresses.h"
#include "resolve/signing.h"
#include "resolve/site_table.h"
#include "script/json_document.h"
#include "script/script_host.h"
#include "service/errors.h"
#include "service/keys.h"
#include "service/outbound_policy.h"
#include "service/registry.h"
#include "service/server.h"
#include "service/sites/sites.h"
#include "tests/sites_sim/sim_catalogue.h"
#include "tests/support/pause_log.h"
#include "tests/support/scoped_env.h"
#include "tools/sitesim/simulator.h"

namespace {

// The sites' own pauses before asking again, recorded instead of slept.
const testing_support::PauseLog& pauses() {
  static const testing_support::PauseLog log;
  return log;
}

using nlohmann::json;
using testing_support::ScopedEnv;

// An address as the service hands it out, opened: a relay address gives back what it names.
struct Target {
  std::string url{};
  std::vector<net::Header> headers{};
  bool relayed = false;
};

struct ApiReply {
  int status = 0;
  json body{};
};

struct ProgramReply {
  int status = 0;
  json body{};
  std::vector<std::string> addresses{};  // read as the program reads its row's shape
};

// The service's outbound policy for the nine sites: through the simulator's proxy, every name
// and port a site reaches is checked, the proxy's own address is not.
std::shared_ptr<const net::OutboundPolicy> sites_policy() {
  return service::outbound_policy(service::Registry(service::sites::make_all({})));
}

class ServiceSites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new sitesim::Simulator();
    simulator_->start();
    // The service reaches the sites the way a user's machine routes them: through the proxy
    // variables. The test's own client talks to 127.0.0.1 directly.
    env_ = new std::vector<std::unique_ptr<ScopedEnv>>();
    for (const char* name : {"https_proxy", "http_proxy"})
      env_->push_back(std::make_unique<ScopedEnv>(name, simulator_->proxy_url()));
    for (const char* name : {"no_proxy", "NO_PROXY"})
      env_->push_back(std::make_unique<ScopedEnv>(name, "127.0.0.1,localhost"));
    // Only the cookie tests give a user's cookie; nothing else from the environment counts.
    for (const char* name : {"HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env_->push_back(std::make_unique<ScopedEnv>(name));

    // No cache: a switch flipped between two requests must reach the site. No pacing and no
    // limit per client: the simulator is not a site to be polite to, and the suite is one client.
    // The sites keep their own order of routes, as the catalogue names the route that answers; no
    // user cookies.
    server_ = new service::Server(service::Registry(service::sites::make_all({.remember_routes = false})),
                                  service::ServerOptions{.host = "127.0.0.1",
                                                         .port = 0,
                                                         .limits = {.resolutions_per_minute = 0},
                                                         .service = {.cache_entries = 0},
                                                         .upstream = {.ca_file = simulator_->ca_file(),
                                                                      .pace = std::chrono::milliseconds(0),
                                                                      .pause = pauses().recorder(),
                                                                      .policy = sites_policy()},
                                                         // A refused request says why in the test's output.
                                                         .log = [](std::string_view line) {
                                                           if (line.find(" 400 ") != std::string_view::npos)
                                                             std::cerr << "service: " << line << "\n";
                                                         }});
    server_->start();
  }

  static void TearDownTestSuite() {
    delete server_;
    delete env_;
    delete simulator_;
    server_ = nullptr;
    env_ = nullptr;
    simulator_ = nullptr;
  }

  void SetUp() override {
    simulator_->reset_switches();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_keep_alive(true);
    client_->set_read_timeout(30, 0);
    client_->set_decompress(false);
  }

  ApiReply api(const std::string& text) {
    const auto reply = client_->Get("/api/v1/parse?url=" + sitesim::percent_encode(text));
    if (!reply) return {};
    return {reply->status, json::parse(reply->body, nullptr, false)};
  }

  // What the program does on "解析": the front page's cookie, the signed form for the URL box's
  // text (GBK) posted to its row's path, the gzip reply read with its row's address shape.
  ProgramReply post(const resolve::SiteRule& rule, const std::string& text_utf8) {
    if (cookie_.empty()) {
      const auto front = client_->Get("/");
      if (!front) return {};
      const std::string set_cookie = front->get_header_value("Set-Cookie");
      cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }
    const net::Text link = net::utf8_to_gbk_text(text_utf8);
    const net::Text r = resolve::make_nonce(nonce_host_);
    const net::Text s = resolve::make_signature(signature_host_, link, r);
    const httplib::Headers headers = {{"Accept-Encoding", "gzip, deflate"}, {"Cookie", cookie_}};
    const auto reply =
        client_->Post(std::string(rule.service_path), headers, resolve::build_form_body(link, r, s),
                      "application/x-www-form-urlencoded; charset=UTF-8");
    if (!reply) return {};
    const net::Bytes plain = net::gzip_decode(net::Bytes(reply->body.begin(), reply->body.end()));
    ProgramReply out{.status = reply->status,
                     .body = json::parse(std::string(plain.begin(), plain.end()), nullptr, false)};
    script::JsonDocument document;
    document.Parse(net::utf8_to_gbk(plain));
    for (const net::Text& address : resolve::read_addresses(document, rule.address_shape))
      out.addresses.push_back(net::gbk_to_utf8(address));
    return out;
  }

  static Target target_of(const std::string& address) {
    const std::string relay = server_->url() + "/relay/";
    if (!address.starts_with(relay)) return {address, {}, false};
    const auto target = service::open_relay_token(server_->service().keys(), address.substr(relay.size()),
                                                  service::Service::unix_now());
    if (!target) return {"(a relay token the service does not open)", {}, true};
    return {target->url, target->headers, true};
  }

  static std::vector<Target> targets_of(const json& addresses) {
    std::vector<Target> out;
    if (!addresses.is_array()) return out;
    for (const json& address : addresses)
      out.push_back(target_of(address.is_string() ? address.get<std::string>() : std::string()));
    return out;
  }

  static sitesim::Simulator* simulator_;
  static std::vector<std::unique_ptr<ScopedEnv>>* env_;
  static service::Server* server_;
  std::unique_ptr<httplib::Client> client_{};
  std::string cookie_{};
  script::ScriptHost nonce_host_{};
  script::ScriptHost signature_host_{};
};

sitesim::Simulator* ServiceSites::simulator_ = nullptr;
std::vector<std::unique_ptr<ScopedEnv>>* ServiceSites::env_ = nullptr;
service::Server* ServiceSites::server_ = nullptr;

std::string string_at(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string())
    return "(no " + std::string(name) + ")";
  return object[name].get<std::string>();
}

int int_at(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_number_integer()) return -1;
  return object[name].get<int>();
}

std::vector<std::string> urls(const std::vector<Target>& targets) {
  std::vector<std::string> out;
  for (const Target& target : targets)
    out.push_back(target.url);
  return out;
}

// Sites that give lower variants after the best address; the catalogue lists only the best.
bool lists_variants(std::string_view site) {
  for (std::string_view name : {"weishi", "yunyinyue", "momo", "xiaoying", "toutiao"}) {
    if (site == name) return true;
  }
  return false;
}

// The videos against the catalogue: the best first and, where a site gives no variants, every
// one listed (or an accepted other form); each carrying the headers its host insists on, and
// those with headers relayed.
void expect_videos(const std::vector<Target>& videos, const sitesim::Expect& expect, std::string_view site) {
  if (lists_variants(site) && !expect.videos.empty()) {
    ASSERT_FALSE(videos.empty());
  } else {
    ASSERT_EQ(videos.size(), expect.videos.size()) << ::testing::PrintToString(urls(videos));
  }
  const std::size_t checked = std::min(videos.size(), lists_variants(site) ? std::size_t{1} : videos.size());
  for (std::size_t i = 0; i < checked; ++i) {
    const bool known = videos[i].url == expect.videos[i] ||
                       std::find(expect.also_accepted.begin(), expect.also_accepted.end(), videos[i].url) !=
                           expect.also_accepted.end();
    EXPECT_TRUE(known) << videos[i].url;
    for (const auto& wanted : expect.media_headers) {
      EXPECT_TRUE(videos[i].relayed) << videos[i].url;
      const bool carried =
          std::any_of(videos[i].headers.begin(), videos[i].headers.end(),
                      [&](const net::Header& h) { return h.name == wanted.name && h.value == wanted.value; });
      EXPECT_TRUE(carried) << wanted.name << ": " << wanted.value;
    }
  }
}

const service::ErrorRow& row_for(const sitesim::Expect& expect) {
  return service::error_row(sim_catalogue::error_kinds().at(expect.error));
}

bool picture_post(const sitesim::Expect& expect) {
  return expect.videos.empty() && !expect.images.empty();
}

// The success message, with the work's notice after "；" when the extractor left one (an address
// whose watermark could not be removed).
void expect_success_message(const std::string& message, std::string_view success) {
  EXPECT_TRUE(message == success || message.starts_with(std::string(success) + "；")) << message;
}

// Checks of a reply against the catalogue; they open relay addresses with the running service's key.
class Checks : public ServiceSites {
 protected:
  static void expect_api_reply(const ApiReply& reply, const sitesim::Expect& expect, std::string_view site) {
    ASSERT_TRUE(reply.body.is_object()) << "status " << reply.status;
    if (!expect.error.empty()) {
      const service::ErrorRow& row = row_for(expect);
      EXPECT_EQ(reply.status, row.http_status);
      EXPECT_EQ(int_at(reply.body, "code"), row.code) << string_at(reply.body, "detail");
      EXPECT_EQ(string_at(reply.body, "msg"), row.message);
      EXPECT_EQ(string_at(reply.body, "error"), row.name);
      EXPECT_FALSE(reply.body.contains("videos"));
      return;
    }
    ASSERT_EQ(reply.status, 200) << string_at(reply.body, "error") << ": " << string_at(reply.body, "detail");
    EXPECT_EQ(int_at(reply.body, "code"), picture_post(expect) ? service::kImagePostCode : service::kOkCode);
    expect_success_message(string_at(reply.body, "msg"),
                           picture_post(expect) ? service::kImagePostMessage : service::kOkMessage);
    EXPECT_EQ(string_at(reply.body, "site"), site);
    EXPECT_EQ(string_at(reply.body, "route"), expect.route);
    EXPECT_EQ(string_at(reply.body, "title"), expect.title);
    EXPECT_EQ(string_at(reply.body, "author"), expect.author);
    EXPECT_EQ(target_of(string_at(reply.body, "cover")).url, expect.cover);
    EXPECT_EQ(target_of(string_at(reply.body, "music")).url, expect.music);
    EXPECT_EQ(urls(targets_of(reply.body["images"])), expect.images);
    expect_videos(targets_of(reply.body["videos"]), expect, site);
  }

  // The program's reply: code and msg from the same table, the fields where its row reads them
  // (data.text, data.cover, data.video in the row's shape), and nothing at all on a failure.
  static void expect_program_reply(const ProgramReply& reply, const sitesim::Expect& expect,
                                   const resolve::SiteRule& rule) {
    const std::string_view site = service::site_name(rule.service_path);
    ASSERT_TRUE(reply.body.is_object()) << "status " << reply.status;
    const json& data = reply.body.contains("data") ? reply.body["data"] : json();
    if (!expect.error.empty()) {
      const service::ErrorRow& row = row_for(expect);
      EXPECT_EQ(reply.status, row.http_status);
      EXPECT_EQ(int_at(reply.body, "code"), row.code);
      EXPECT_EQ(string_at(reply.body, "msg"), row.message);
      EXPECT_EQ(data, json::object());
      EXPECT_TRUE(reply.addresses.empty() || reply.addresses == std::vector<std::string>{""});
      return;
    }
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(int_at(reply.body, "code"), picture_post(expect) ? service::kImagePostCode : service::kOkCode);
    expect_success_message(string_at(reply.body, "msg"),
                           picture_post(expect) ? service::kImagePostMessage : service::kOkMessage);
    EXPECT_EQ(string_at(data, "text"), expect.title);
    EXPECT_EQ(string_at(data, "author"), expect.author);
    if (rule.address_shape == resolve::AddressShape::list) {
      // The parse shows data.cover[1], the download takes [0]: both the cover.
      ASSERT_TRUE(data["cover"].is_array() && data["cover"].size() == 2) << data["cover"].dump();
      for (const json& cover : data["cover"])
        EXPECT_EQ(target_of(cover.get<std::string>()).url, expect.cover);
    } else {
      EXPECT_EQ(target_of(string_at(data, "cover")).url, expect.cover);
    }
    EXPECT_EQ(urls(targets_of(data["images"])), expect.images);
    std::vector<Target> videos;
    for (const std::string& address : reply.addresses) {
      // A single-address row reads "" for a picture post: no video.
      if (!address.empty() || rule.address_shape != resolve::AddressShape::single)
        videos.push_back(target_of(address));
    }
    expect_videos(videos, expect, site);
  }
};

// Counts per site, printed once at the end for the maintainer's note.
std::map<std::string, int>& check_counts() {
  static std::map<std::string, int> counts;
  return counts;
}

class ServiceSitesTable : public Checks {
 protected:
  static void TearDownTestSuite() {
    std::cout << "resolutions checked per site (API + program):";
    for (const auto& [site, count] : check_counts())
      std::cout << " " << site << "=" << count;
    std::cout << "\n";
    Checks::TearDownTestSuite();
  }
};

TEST_F(ServiceSitesTable, EveryInputOfEveryWorkThroughBothDoors) {
  std::map<std::string, int> per_site;
  for (const sitesim::Work* work : simulator_->works()) {
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form + ": " + input.text);
      // The program's own site table picks the row (a Douyin link to a Xigua video is Douyin's);
      // the service must agree with it on the site.
      const resolve::SiteRule* rule = resolve::classify_link(net::utf8_to_gbk_text(input.text));
      const std::string site = rule ? std::string(service::site_name(rule->service_path)) : work->site;
      expect_api_reply(api(input.text), work->expect, site);
      ++per_site[work->site];
      // Every form people paste reaches the service from the program's table too.
      EXPECT_TRUE(rule || work->expect.error == "UNSUPPORTED_LINK") << "the program's table drops it";
      if (!rule || resolve::is_video_address(*rule, net::utf8_to_gbk_text(input.text))) continue;
      expect_program_reply(post(*rule, input.text), work->expect, *rule);
      ++per_site[work->site];
    }
  }
  const auto& sites = simulator_->sites();
  ASSERT_EQ(sites.size(), 9u);
  for (const sitesim::Site& site : sites) {
    EXPECT_GE(per_site[site.name], 10) << site.name;
    check_counts()[site.name] += per_site[site.name];
  }
}

// Per site, its first video work with routes broken one after another (they stay broken): after
// each the answer moves to the next route of the sheet's order, or, when none is left, the
// error is the last broken route's signal. Through both doors.
TEST_F(Checks, BreakingRoutesFallsBackInTheSheetsOrder) {
  std::map<std::string, bool> covered;
  for (const sitesim::FallbackChain& chain : sitesim::fallback_chains()) {
    const sitesim::Work* work = simulator_->find_work(chain.work);
    ASSERT_NE(work, nullptr) << chain.work;
    covered[work->site] = true;
    simulator_->reset_switches();
    const std::string& text = work->inputs.front().text;
    const resolve::SiteRule* rule = resolve::classify_link(net::utf8_to_gbk_text(text));
    ASSERT_NE(rule, nullptr) << "the program's table drops " << text;
    for (const sitesim::FallbackStep& step : chain.steps) {
      SCOPED_TRACE(chain.work + " broken up to " + step.break_route);
      simulator_->set_route_broken(work->id, step.break_route);
      const ApiReply reply = api(text);
      const ProgramReply program = rule ? post(*rule, text) : ProgramReply{};
      if (sim_catalogue::error_kinds().count(step.answer)) {
        const service::ErrorRow& row = service::error_row(sim_catalogue::error_kinds().at(step.answer));
        EXPECT_EQ(string_at(reply.body, "error"), row.name) << string_at(reply.body, "detail");
        if (rule) {
          EXPECT_EQ(int_at(program.body, "code"), row.code);
        }
      } else {
        EXPECT_EQ(string_at(reply.body, "route"), step.answer) << string_at(reply.body, "detail");
        // The fallback's answer is still the work: the title and a video, in the program's shape too.
        EXPECT_EQ(string_at(reply.body, "title"), work->expect.title);
        if (rule) {
          EXPECT_EQ(int_at(program.body, "code"), service::kOkCode);
          EXPECT_FALSE(program.addresses.empty() || program.addresses.front().empty());
        }
      }
    }
  }
  EXPECT_EQ(covered.size(), simulator_->sites().size());
}

// A video whose host insists on a Referer: the reply names it through the relay, and getting the
// relay address brings the video's bytes, while the bare address without the Referer is refused.
TEST_F(Checks, AddressesThatNeedARefererPlayThroughTheRelay) {
  int relayed = 0;
  for (const sitesim::Work* work : simulator_->works()) {
    if (!work->expect.error.empty() || work->expect.media_headers.empty()) continue;
    SCOPED_TRACE(work->id);
    const std::string& text = work->inputs.front().text;
    const ApiReply reply = api(text);
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    std::vector<std::string> addresses = {reply.body["videos"][0].get<std::string>()};
    if (const resolve::SiteRule* rule = resolve::classify_link(net::utf8_to_gbk_text(text))) {
      const ProgramReply program = post(*rule, text);
      ASSERT_FALSE(program.addresses.empty());
      addresses.push_back(program.addresses.front());
    }
    for (const std::string& address : addresses) {
      const Target target = target_of(address);
      ASSERT_TRUE(target.relayed) << address;

      // The CDN itself, asked through the simulator's proxy: with the Referer it serves the bytes,
      // without it refuses.
      net::Request direct{.url = target.url,
                          .proxy_mode = net::ProxyMode::named,
                          .proxy = simulator_->proxy_url(),
                          .ca_file = simulator_->ca_file(),
                          .body_limit = std::size_t{64} << 20};
      const net::Response bare = net::fetch(direct);
      EXPECT_EQ(bare.error, net::FetchError::none) << bare.error_detail;
      EXPECT_GE(bare.status, 400) << "the CDN served without the Referer";
      direct.headers = target.headers;
      const net::Response with_referer = net::fetch(direct);
      ASSERT_EQ(with_referer.status, 200);
      ASSERT_FALSE(with_referer.body.empty());

      httplib::Client player("127.0.0.1", server_->port());
      player.set_read_timeout(30, 0);
      const auto played = player.Get(address.substr(server_->url().size()));
      ASSERT_TRUE(played);
      EXPECT_EQ(played->status, 200);
      EXPECT_EQ(played->body, with_referer.body);
      ++relayed;
    }
  }
  EXPECT_GE(relayed, 4);
}

// Routes that need a user's cookie answer only when the service was made with one; without, the catalogue's
// plain outcome stands (the table above).
TEST_F(Checks, UserCookieRoutesAnswerWhenTheServiceHasTheCookie) {
  const service::sites::SitesConfig cookies{
      .kuaishou_cookie = "userId=1; kuaishou.server.web_st=sim",
      .xigua_cookie = "__ac_nonce=0a1b2c; __ac_signature=_02B4Z6wo00f01; ttwid=1.user",
      .remember_routes = false};
  // The extractors take their cookies when made: a service of their own.
  service::Server with_cookies(service::Registry(service::sites::make_all(cookies)),
                               service::ServerOptions{.host = "127.0.0.1",
                                                      .port = 0,
                                                      .limits = {.resolutions_per_minute = 0},
                                                      .service = {.cache_entries = 0},
                                                      .upstream = {.ca_file = simulator_->ca_file(),
                                                                   .pace = std::chrono::milliseconds(0),
                                                                   .pause = pauses().recorder(),
                                                                   .policy = sites_policy()}});
  with_cookies.start();
  httplib::Client client("127.0.0.1", with_cookies.port());
  client.set_read_timeout(30, 0);
  std::map<std::string, int> checked;
  for (const sitesim::Work* work : simulator_->works()) {
    if (!work->with_user_cookie) continue;
    for (const sitesim::Input& input : work->inputs) {
      SCOPED_TRACE(work->id + " / " + input.form);
      const auto reply = client.Get("/api/v1/parse?url=" + sitesim::percent_encode(input.text));
      ASSERT_TRUE(reply);
      const json body = json::parse(reply->body, nullptr, false);
      const sitesim::Expect& expect = *work->with_user_cookie;
      if (!expect.error.empty()) {
        EXPECT_EQ(string_at(body, "error"), row_for(expect).name);
      } else {
        EXPECT_EQ(string_at(body, "route"), expect.route) << string_at(body, "detail");
        EXPECT_EQ(string_at(body, "title"), expect.title);
        EXPECT_EQ(
            body["source"].is_array() && !body["source"].empty() ? body["source"][0].get<std::string>() : "",
            expect.videos.empty() ? "" : expect.videos.front());
      }
      ++checked[work->site];
    }
  }
  with_cookies.stop();
  EXPECT_GT(checked["kuaishou"], 0);
  EXPECT_GT(checked["toutiao"], 0);
}

}  // namespace
