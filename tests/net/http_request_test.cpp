/*
 * Exercises HttpRequest against servers on 127.0.0.1. RawServer keeps the exact bytes of each
 * request it receives, and can answer with a fixed raw response. RecordingServer runs an httplib
 * handler and records the parsed requests. Each test follows the order Create, Open with a method
 * and URL, optional setters, then Send, and then reads Status, Error, ResponseBody or
 * GetallResponseHeaders. Several tests reuse one request object for many Open/Send rounds, which
 * relies on Open clearing per-request settings such as headers and the redirect switch.
 */
#include "net/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/gbk.h"
#include "tests/support/raw_server.h"
#include "tests/support/recording_server.h"
#include "tests/support/scoped_env.h"

namespace net {
namespace {

using testing_support::gbk;
using testing_support::raw_body;
using testing_support::raw_header_lines;
using testing_support::RawServer;
using testing_support::RecordingServer;
using testing_support::ScopedEnv;

// Copies the bytes into a std::string so EXPECT_EQ can compare them with a literal and print both
// on failure.
std::string as_string(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Header order on the wire is not checked, so both sides are sorted before comparing; the vector
// is taken by value and the caller's copy is left as it was.
std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string host_line(const RawServer& server) {
  return "Host: 127.0.0.1:" + std::to_string(server.port());
}

TEST(HttpRequest, OnlyTheHeadersSetGoOutAndASecondSettingReplacesTheFirst) {
  RawServer server;
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::post, server.url("/h")));
  EXPECT_TRUE(request->SetRequestHeader("X-One", "1"));
  // The names differ only in case, so this replaces the first setting: only one X-One line goes
  // out, carrying 2.
  EXPECT_TRUE(request->SetRequestHeader("x-one", "2"));
  // Each refused call returns false and adds nothing: an empty name, a name with a space, a value
  // holding CR LF, and the framing headers Content-Length, Expect and Transfer-Encoding, which
  // only the request itself writes.
  EXPECT_FALSE(request->SetRequestHeader("", "empty name"));
  EXPECT_FALSE(request->SetRequestHeader("Bad Name", "v"));
  EXPECT_FALSE(request->SetRequestHeader("X-Split", "a\r\nInjected: 1"));
  EXPECT_FALSE(request->SetRequestHeader("content-length", "245"));
  EXPECT_FALSE(request->SetRequestHeader("Expect", "100-continue"));
  EXPECT_FALSE(request->SetRequestHeader("Transfer-Encoding", "chunked"));
  // "body" is four bytes, which is where the expected Content-Length: 4 comes from.
  ASSERT_TRUE(request->Send("body"));
  EXPECT_EQ(request->Status(), 200);

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  // No Accept, form Content-Type, User-Agent or Expect of libcurl's own.
  EXPECT_EQ(sorted(raw_header_lines(raw)), sorted({host_line(server), "X-One: 2", "Content-Length: 4"}));
  EXPECT_EQ(raw_body(raw), "body");
}

// One row per Open/Send round; proves is shown through SCOPED_TRACE, so a failure names the rule
// that broke.
struct BodyCase {
  Method method = Method::get;
  std::string name{};
  std::string body{};
  std::string length_line{};  // empty: no Content-Length at all
  const char* proves = "";
};

TEST(HttpRequest, EachMethodSendsItsBodyWhole) {
  RawServer server;
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  const std::vector<BodyCase> cases = {
      {Method::get, "GET", "", "", "a plain GET carries no body"},
      {Method::post, "POST", "", "Content-Length: 0", "an empty POST says so"},
      {Method::put, "PUT", "", "Content-Length: 0", "an empty PUT says so"},
      {Method::put, "PUT", "put-body", "Content-Length: 8", "PUT sends its body"},
      {Method::del, "DELETE", "d", "Content-Length: 1", "any method but HEAD sends a body it is given"},
      {Method::options, "OPTIONS", "", "", "OPTIONS without a body has none"},
      {Method::head, "HEAD", "ignored", "", "HEAD never sends a body"},
  };
  // One request object serves every row, and each round adds one captured request, so
  // server.requests()[i] is the request from row i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.proves);
    ASSERT_TRUE(request->Open(c.method, server.url("/b")));
    const Bytes body(c.body.begin(), c.body.end());
    EXPECT_TRUE(request->Send(body));
    ASSERT_EQ(server.requests().size(), i + 1);
    const std::string raw = server.requests()[i];
    EXPECT_TRUE(raw.starts_with(c.name + " /b HTTP/1.1\r\n"));
    const auto lines = raw_header_lines(raw);
    // Finds the first Content-Length line; when there is none, the empty string is compared
    // against an empty length_line.
    const auto length = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("Content-Length");
    });
    EXPECT_EQ(length == lines.end() ? "" : *length, c.length_line);
    // Where no length is expected the body must be empty, so the HEAD row's "ignored" never
    // reaches the server.
    EXPECT_EQ(raw_body(raw), c.length_line.empty() ? "" : c.body);
  }
}

// Methods are a closed set of names (Method), so an unknown one cannot be asked for.
TEST(HttpRequest, UnopenedRequestsAndOtherSchemesAreRefused) {
  // Every answer is a 302 to a file URL, so a later request checks that a redirect cannot change
  // the scheme.
  RecordingServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname", 302); });
  server.start();
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  // Send before any Open fails with bad_request.
  EXPECT_FALSE(request->Send());
  EXPECT_EQ(request->Error(), FetchError::bad_request);
  // An empty URL is refused by Open, and the Send after it still fails.
  EXPECT_FALSE(request->Open(Method::get, ""));
  EXPECT_FALSE(request->Send());

  // Open takes the file URL; the refusal comes at Send, which leaves the body empty and reports
  // bad_request.
  EXPECT_TRUE(request->Open(Method::get, "file:///etc/hostname"));
  EXPECT_FALSE(request->Send());
  EXPECT_TRUE(request->ResponseBody().empty());
  EXPECT_EQ(request->Error(), FetchError::bad_request);

  // Not by a redirect either.
  ASSERT_TRUE(request->Open(Method::get, server.url("/to-file")));
  EXPECT_FALSE(request->Send());
  EXPECT_TRUE(request->ResponseBody().empty());
  // Status stays 0 rather than 302, so a refused redirect leaves no partial result.
  EXPECT_EQ(request->Status(), 0);
}

TEST(HttpRequest, ResponseHeadersAreTheFinalResponsesLinesWithoutTheStatusLine) {
  // X-T holds 中 in UTF-8, X-G the GBK bytes of 中, which are not UTF-8.
  RawServer server(
      "HTTP/1.1 200 OK\r\nX-A: 1\r\nset-cookie: k=v; path=/\r\nX-T: 中\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\nok");
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::get, server.url("/")));
  ASSERT_TRUE(request->Send());
  // The lines come back joined by CRLF, without the status line and without a trailing CRLF, and
  // with the names' case as the server sent it; the UTF-8 value of X-T is compared against the GBK
  // bytes of the same character.
  EXPECT_EQ(request->GetallResponseHeaders(), "X-A: 1\r\nset-cookie: k=v; path=/\r\nX-T: " + gbk("中") +
                                                  "\r\nContent-Length: 2\r\nConnection: close");
  EXPECT_EQ(as_string(request->ResponseBody()), "ok");

  RawServer gbk_header("HTTP/1.1 200 OK\r\nX-G: " + gbk("中") +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(request->Open(Method::get, gbk_header.url("/")));
  ASSERT_TRUE(request->Send());
  // X-G is already not UTF-8, so its bytes come back unchanged.
  EXPECT_EQ(request->GetallResponseHeaders(),
            "X-G: " + gbk("中") + "\r\nContent-Length: 0\r\nConnection: close");
}

TEST(HttpRequest, HeadReadsNoBodyAndIsComplete) {
  // The response claims five body bytes and sends none; a HEAD request must not wait for them.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::head, server.url("/")));
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(request->Status(), 200);
  EXPECT_TRUE(request->ResponseBody().empty());
  EXPECT_TRUE(request->Complete());
}

TEST(HttpRequest, AnEndlessChainOfRedirectsFails) {
  // Every request is redirected back to /loop, so the chain never ends.
  RecordingServer server(
      [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  server.start();
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::get, server.url("/loop")));
  EXPECT_FALSE(request->Send());
  EXPECT_EQ(request->Status(), 0);
  // That is the first request plus kMaxRedirects followed hops; after this Send gives up with
  // Status 0.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kMaxRedirects + 1));
}

TEST(HttpRequest, OpenStartsAFreshRequest) {
  RecordingServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/from") {
      res.set_redirect("/to", 302);
    } else {
      res.set_content("arrived", "text/plain");
    }
  });
  server.start();
  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  ASSERT_TRUE(request->Open(Method::get, server.url("/from")));
  request->SetRequestHeader("X-Old", "1");
  // With redirects off, the 302 itself is the result, which lets the test read X-Old on the first
  // hop.
  request->SetFollowRedirects(false);
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(request->Status(), 302);
  EXPECT_EQ(server.last().header("X-Old"), "1");

  // The second Open on the same object drops X-Old and the redirect setting: the 302 is followed
  // to "arrived", and no X-Old is sent.
  ASSERT_TRUE(request->Open(Method::get, server.url("/from")));
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(request->Status(), 200);
  EXPECT_EQ(as_string(request->ResponseBody()), "arrived");
  EXPECT_EQ(server.last().header_count("X-Old"), 0u);
}

TEST(HttpRequest, ProxySettingsAndWhereProxyCredentialsGo) {
  // The proxy answers "proxied" to everything; the server without a handler answers "ok", as the
  // direct case reads back.
  RecordingServer proxy(
      [](const httplib::Request&, httplib::Response& res) { res.set_content("proxied", "text/plain"); });
  proxy.start();
  RecordingServer server;
  server.start();
  // http_proxy points at the proxy, and no_proxy is cleared so no host skips it.
  const ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  const ScopedEnv no_proxy("no_proxy");

  auto request = HttpRequest::Create();
  ASSERT_TRUE(request);
  request->SetProxy(ProxyMode::none);  // no proxy, whatever the environment says
  ASSERT_TRUE(request->Open(Method::get, server.url("/direct")));
  // This header is set on a direct request and must be dropped.
  request->SetRequestHeader("Proxy-Authorization", "Basic dTpw");
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(as_string(request->ResponseBody()), "ok");
  EXPECT_EQ(server.last().target, "/direct");
  EXPECT_EQ(server.last().header_count("Proxy-Authorization"), 0u)
      << "credentials for a proxy never go to a server";

  request->SetProxy(ProxyMode::environment);  // back to the environment
  ASSERT_TRUE(request->Open(Method::get, server.url("/via")));
  request->SetRequestHeader("Proxy-Authorization", "Basic dTpw");
  ASSERT_TRUE(request->Send());
  EXPECT_EQ(as_string(request->ResponseBody()), "proxied");
  // Through a proxy the request target is the whole URL, and this time Proxy-Authorization reaches
  // the proxy.
  EXPECT_EQ(proxy.last().target, server.url("/via"));
  EXPECT_EQ(proxy.last().header("Proxy-Authorization"), "Basic dTpw");
}

}  // namespace
}  // namespace net
