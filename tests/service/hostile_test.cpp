// Bad input over the wire: malformed requests, oversized bodies and headers, a client that
// trickles, a crowd of connections. Each gets a clear refusal or is closed, and the service
// stays up with its memory bounded.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "service/errors.h"

#include "tests/service/service_fixture.h"
#include "tests/support/network_faults.h"

namespace {

using nlohmann::json;
using testing_support::connect_from;
using testing_support::connect_local;
using testing_support::raw_status;
using testing_support::read_all;
using testing_support::send_all;
using testing_support::ServiceServerTest;

// Starts the service with a short request time. Helpers send raw bytes and read until the service
// closes, check /healthz, and build a form POST carrying the session cookie and an exact
// Content-Length.
class Hostile : public ServiceServerTest {
 protected:
  void SetUp() override {
    service::ServerOptions options;
    // Short, so the trickling client is given up on within the test's patience.
    options.limits.request_time = std::chrono::milliseconds(1500);
    start(options);
  }

  // Sends `request` raw and returns whatever comes back before the service closes.
  std::string exchange(const std::string& request) {
    const int fd = connect_local(server->port());
    EXPECT_GE(fd, 0);
    send_all(fd, request);
    std::string response = read_all(fd);
    ::close(fd);
    return response;
  }

  // True only for status 200 with the body "ok".
  bool still_serving() {
    auto reply = client().Get("/healthz");
    return reply && reply->status == 200 && reply->body == "ok";
  }

  // Each extra header must end in \r\n, because it goes straight before the blank line that ends
  // the head.
  std::string form_post(const std::string& body, const std::string& extra_headers = {}) {
    return "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + session_cookie() +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra_headers + "\r\n" + body;
  }
};

struct MalformedCase {
  const char* name;
  std::string request;
  int status;
};

class MalformedRequests : public Hostile, public ::testing::WithParamInterface<MalformedCase> {};

// Each request must get its status, and /healthz must still answer afterwards.
TEST_P(MalformedRequests, AreRefusedWithAStatusAndTheServiceStaysUp) {
  const std::string response = exchange(GetParam().request);
  EXPECT_EQ(raw_status(response), GetParam().status) << response.substr(0, 200);
  EXPECT_TRUE(still_serving());
}

// 431 covers one 10000-byte header, 500 short headers of about 21 bytes each (roughly 10.5 KB in
// all) and a 20000-byte request line. A POST with a body but no length gets 411, and a bad Range
// on /healthz gets 416.
INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequests,
    ::testing::Values(
        MalformedCase{"garbage_line", "GARBAGE\r\n\r\n", 400},
        MalformedCase{"no_version", "GET /\r\n\r\n", 400},
        MalformedCase{"post_without_length", "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nlink=a",
                      411},
        MalformedCase{"negative_length",
                      "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n", 400},
        MalformedCase{"ten_kib_header_line",
                      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n",
                      431},
        MalformedCase{"ten_kib_of_small_headers",
                      [] {
                        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
                        for (int i = 0; i < 500; ++i)
                          request += "X-H" + std::to_string(i) + ": 123456789012\r\n";
                        return request + "\r\n";
                      }(),
                      431},
        MalformedCase{"huge_request_line", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", 431},
        MalformedCase{
            "bad_range_on_a_form",
            "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=z\r\nConnection: close\r\n\r\n", 416}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST_F(Hostile, AFormBodyPastItsBoundIsRefusedAndOneWithinIsRead) {
  // "link=" (5) + 65516 + "&r=1&s=1" (8) = 65529 bytes. Beyond adds 65536 - 65529 + 1 = 8 bytes,
  // making 65537, one past the bound.
  const std::string within = "link=" + std::string(65536 - 20, 'a') + "&r=1&s=1";
  ASSERT_LE(within.size(), 65536u);
  const std::string answer = exchange(form_post(within, "Connection: close\r\n"));
  EXPECT_EQ(raw_status(answer), 400) << answer.substr(0, 200);  // read, then refused for its signature
  const std::string beyond = within + std::string(65536 - within.size() + 1, 'a');
  EXPECT_EQ(raw_status(exchange(form_post(beyond))), 413);
  EXPECT_TRUE(still_serving());
}

TEST_F(Hostile, ATenMebibyteBodyIsRefusedWithoutBeingRead) {
  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  // 10 << 20 announces 10485760 bytes, so the service can refuse with 413 from the head alone.
  const std::string head =
      "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(10 << 20) +
      "\r\n\r\n";
  send_all(fd, head);
  // Keep sending as a real client would; the service answers and closes meanwhile.
  std::thread sender([fd] {
    const std::string chunk(65536, 'x');
    for (int i = 0; i < 160 && send_all(fd, chunk); ++i) {
    }
  });
  const std::string response = read_all(fd);
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
  EXPECT_EQ(raw_status(response), 413) << response.substr(0, 200);
  // The refusal carries a body with a "code" key.
  EXPECT_NE(response.find("\"code\""), std::string::npos);
  EXPECT_TRUE(still_serving());
}

TEST_F(Hostile, ChunkedFormPastItsBoundIsRefused) {
  std::string request =
      "POST /video/douyin HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 20 chunks of 0x1000 (4096) bytes make 81920 bytes. With no Content-Length, the bound is
  // reached while the chunks are read.
  for (int i = 0; i < 20; ++i)
    request += "1000\r\n" + std::string(0x1000, 'a') + "\r\n";
  request += "0\r\n\r\n";
  EXPECT_EQ(raw_status(exchange(request)), 413);
  EXPECT_TRUE(still_serving());
}

TEST_F(Hostile, InvalidGbkInTheLinkIsABadRequest) {
  const std::string body = "link=%81%20https%3A%2F%2Fv.douyin.com%2Fx&r=1&s=1";
  const std::string response = exchange(form_post(body, "Connection: close\r\n"));
  EXPECT_EQ(raw_status(response), 400);
  // The refusal's body is gzip-compressed JSON whose code matches the status.
  const std::string gz = testing_support::raw_body_of(response);
  EXPECT_EQ(gunzip_json(gz)["code"], 400);
}

TEST_F(Hostile, AClientThatWaitsToBeAskedForItsFormIsAsked) {
  // curl sends "Expect: 100-continue" with a larger form and waits a second for the go-ahead.
  const std::string body = "link=%81%20https%3A%2F%2Fv.douyin.com%2Fx&r=1&s=1";
  const std::string request = form_post(body, "Expect: 100-continue\r\nConnection: close\r\n");
  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  // Sends only the head and must get 100 Continue within 500 ms before sending the body.
  send_all(fd, request.substr(0, request.size() - body.size()));
  const std::string go_on = read_all(fd, std::chrono::milliseconds(500));
  EXPECT_EQ(go_on.rfind("HTTP/1.1 100 Continue\r\n", 0), 0u) << go_on;
  send_all(fd, body);
  const std::string response = read_all(fd);
  ::close(fd);
  EXPECT_EQ(raw_status(response), 400) << response.substr(0, 200);  // read, then refused for its GBK
}

TEST_F(Hostile, AClientSendingOneBytePerSecondIsGivenUp) {
  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // At one byte per second these 42 bytes would take about 42 s, far past the 1.5 s request
    // time; the service must answer 408.
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (const char c : request) {
      if (stop || !send_all(fd, std::string(1, c))) return;
      // Sleeping in 100 ms steps lets the thread see stop soon after the read returns.
      for (int i = 0; i < 10 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Far longer than the request bound: the service must have answered and closed before.
  const std::string response = read_all(fd, std::chrono::seconds(20));
  stop = true;
  trickle.join();
  ::close(fd);
  EXPECT_EQ(raw_status(response), 408) << response;
  EXPECT_TRUE(still_serving());
}

// All connections come from one address, so past the per-address cap they may be refused. Each
// reply must be 200, 503 with Retry-After, or nothing (status 0). The sum equals kConnections only
// if every connect succeeded.
TEST_F(Hostile, AThousandConnectionsAreServedOrRefusedAndMemoryStaysBounded) {
  const long before = testing_support::memory_figures().rss_kib;
  constexpr int kConnections = 1000;
  std::vector<int> sockets;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = connect_local(server->port());
    if (fd >= 0) sockets.push_back(fd);
  }
  for (const int fd : sockets)
    send_all(fd, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  int served = 0;
  int refused = 0;
  int closed = 0;
  for (const int fd : sockets) {
    const std::string response = read_all(fd, std::chrono::seconds(30));
    ::close(fd);
    const int status = raw_status(response);
    if (status == 200) {
      ++served;
    } else if (status == 503) {
      ++refused;
      EXPECT_NE(response.find("Retry-After"), std::string::npos);
    } else {
      EXPECT_EQ(status, 0) << response.substr(0, 100);
      ++closed;
    }
  }
  EXPECT_EQ(served + refused + closed, kConnections);
  EXPECT_GT(served, 0);
  EXPECT_TRUE(still_serving());
  const long after = testing_support::memory_figures().rss_kib;
  // 64 * 1024 KiB allows 64 MiB of growth in resident memory.
  EXPECT_LT(after - before, 64 * 1024)
      << "served " << served << ", refused " << refused << ", closed " << closed;
  RecordProperty("served", served);
  RecordProperty("refused", refused);
}

TEST_F(Hostile, IdleConnectionsDoNotHoldTheServiceHostage) {
  // Hundreds of silent connections from other clients cost no thread: a real client gets through
  // at once.
  std::vector<int> silent;
  for (int client = 2; client < 10; ++client) {
    const std::string address = "127.0.0." + std::to_string(client);
    for (int i = 0; i < 30; ++i)
      silent.push_back(connect_from(address.c_str(), server->port()));
  }
  EXPECT_EQ(std::count(silent.begin(), silent.end(), -1), 0);
  EXPECT_TRUE(still_serving());
  for (const int fd : silent)
    ::close(fd);
}

TEST_F(Hostile, OneClientsConnectionsAreCappedAndOthersAreNotHeldUp) {
  // 32 open connections from one address; its 33rd is refused at once, another address is served.
  std::vector<int> held;
  for (int i = 0; i < 32; ++i)
    held.push_back(connect_from("127.0.0.7", server->port()));
  const int extra = connect_from("127.0.0.7", server->port());
  ASSERT_GE(extra, 0);
  const std::string refused = read_all(extra, std::chrono::seconds(5));
  ::close(extra);
  EXPECT_EQ(raw_status(refused), 503) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Retry-After"), std::string::npos);
  EXPECT_TRUE(still_serving());
  for (const int fd : held)
    ::close(fd);
}

// Every status the service answers, the refusals above among them, has its line in the README's
// table and the man page, so an operator reading either knows what a client may get.
TEST(DocumentedStatuses, EveryStatusTheServiceAnswersIsInTheReadmeAndTheManPage) {
  // Statuses the service answers directly, plus each http_status in error_table; the set drops
  // duplicates.
  std::set<int> statuses = {200, 206, 403, 404, 405, 408, 411, 413, 416, 421, 431, 503};
  for (const service::ErrorRow& row : service::error_table())
    statuses.insert(row.http_status);
  const std::filesystem::path root =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  auto text = [&](const char* name) {
    std::ifstream file(root / name);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  };
  const std::string readme = text("README.md");
  const std::string manual = text("packaging/vidparse-service.1");
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(manual.empty());
  for (const int status : statuses) {
    // README rows start "\n| <status> |", and man page entries are ".TP\n.B <status>\n".
    EXPECT_NE(readme.find("\n| " + std::to_string(status) + " |"), std::string::npos) << status;
    EXPECT_NE(manual.find(".TP\n.B " + std::to_string(status) + "\n"), std::string::npos) << status;
  }
}

TEST_F(Hostile, StopEndsOpenConnectionsPromptly) {
  const int fd = connect_local(server->port());
  ASSERT_GE(fd, 0);
  // Without Connection: close the connection stays open after the reply. stop must return within 3
  // s, and the socket then gives no further bytes.
  send_all(fd, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string first = read_all(fd, std::chrono::milliseconds(300));
  EXPECT_EQ(raw_status(first), 200);
  const auto began = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  EXPECT_EQ(read_all(fd, std::chrono::seconds(2)), "");
  ::close(fd);
}

}  // namespace
