#pragma once
// CliTest: vidparse-cli against a running test service (made-up sites, tests/service/memory_site.h)
// and a media host of ours, saving into a folder of the test's own.
//
// The media host serves /video/<name>, /image/<name> and /cover/<name>; "slow.mp4" comes in ten
// pieces 60 ms apart, "stall.mp4" a byte every 100 ms (for as long as the client stays), and
// "page.mp4" is an HTML page instead of a video.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_cli.h"
#include "tests/service/child_service.h"
#include "tests/support/local_server.h"

namespace testing_support {

inline constexpr std::size_t kVideoSize = 3000;

// An MP4 file-type box, then bytes that differ from one offset to the next.
inline std::string video_bytes(const std::string& name) {
  constexpr char kFileType[] = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
  std::string bytes(std::begin(kFileType), std::end(kFileType));
  unsigned state = static_cast<unsigned>(std::hash<std::string>{}(name));
  while (bytes.size() < kVideoSize) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 16));
  }
  return bytes;
}

inline std::string picture_bytes(const std::string& name) {
  return "\xFF\xD8\xFF\xE0" + std::string(200, 'p') + name;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class CliTest : public testing::Test {
 protected:
  CliTest() {
    media_.server().Get(
        R"(/(video|image|cover)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
          ++media_requests_;
          const std::string kind = req.matches[1];
          const std::string name = req.matches[2];
          if (name == "slow.mp4" || name == "stall.mp4") {
            const bool stall = name == "stall.mp4";
            res.set_content_provider(
                kVideoSize, "video/mp4",
                [name, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(stall ? 100 : 60));
                  const std::string bytes = video_bytes(name);
                  const std::size_t n = std::min<std::size_t>(length, stall ? 1 : kVideoSize / 10);
                  return sink.write(bytes.data() + offset, n);
                });
          } else if (name == "page.mp4") {
            res.set_content("<!DOCTYPE html><html><body>请先登录</body></html>", "text/html; charset=utf-8");
          } else if (kind == "video") {
            res.set_content(video_bytes(name), "video/mp4");
          } else {
            res.set_content(picture_bytes(name), "image/jpeg");
          }
        });
    media_.start();
    folder_ = std::filesystem::temp_directory_path() /
              ("vidparse-cli-test-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  ~CliTest() override { std::filesystem::remove_all(folder_); }

  void SetUp() override {
    const std::string first = service_.first_line();
    ASSERT_TRUE(first.starts_with("listening on http://")) << first;
    service_url_ = first.substr(std::string("listening on ").size());
  }

  // A Douyin link of the made-up sites whose media come from our host.
  std::string link(const std::string& id) const {
    return "https://v.douyin.com/" + id + "/?media=" + std::to_string(media_.port());
  }

  // Runs the command against the test service (through VIDPARSE_SERVICE), saving into the folder.
  CliResult cli(std::vector<std::string> args, std::string input = {}, bool no_input = true,
                int timeout_s = 120) const {
    return run_cli({.args = std::move(args),
                    .env = {"VIDPARSE_SERVICE=" + service_url_},
                    .unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy"},
                    .folder = folder_.string(),
                    .input = std::move(input),
                    .no_input = no_input,
                    .timeout_s = timeout_s});
  }

  std::atomic<int> media_requests_{0};  // before media_: its handlers count here until it stops
  LocalServer media_;
  // The commands here are one client asking for many works: no share per client.
  ChildService service_{TEST_SERVICE_PROGRAM, {"--listen", "127.0.0.1:0", "--client-rate", "0", "--quiet"}};
  std::string service_url_;
  std::filesystem::path folder_;
};

}  // namespace testing_support
