#pragma once
// A media host on 127.0.0.1 like the sites' CDNs: it serves videos, covers and pictures, answers
// Range requests, and refuses (403) any request without the site's Referer. Every request's
// Referer and Range are recorded.

#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/service/memory_site.h"
#include "tests/support/files.h"
#include "tests/support/local_server.h"

namespace testing_support {

// `size` bytes that differ from one offset to the next, so a slice out of place shows.
inline std::string media_bytes(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

// The digits the tests' downloads stamp, and a video as such a download saves it: those digits
// over bytes 129 to 133.
constexpr int kStampDigits = 48213;
inline std::string stamped(std::string bytes) {
  bytes.replace(128, 5, std::to_string(kStampDigits));
  return bytes;
}

// The contents of every file in `folder`, in the order of their names.
inline std::vector<std::string> saved_files(const std::filesystem::path& folder) {
  std::vector<std::string> contents;
  for (const std::string& name : testing_support::folder_names(folder))
    contents.push_back(testing_support::read_file(folder / name));
  return contents;
}

class MediaOrigin {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string referer;
    std::string range;
  };

  // `ranges`: announce and honour Range; off, the whole body always comes. `guarded`: refuse
  // requests without the Referer; off, serve anyone.
  explicit MediaOrigin(bool ranges = true, bool guarded = true) {
    server_.server().Get(
        R"(/(video|cover|image|music)/(.+))",
        [this, ranges, guarded](const httplib::Request& req, httplib::Response& res) {
          {
            std::lock_guard lock(mutex_);
            seen_.push_back(
                {req.method, req.path, req.get_header_value("Referer"), req.get_header_value("Range")});
          }
          if (guarded && req.get_header_value("Referer") != kMemoryReferer) {
            res.status = 403;
            res.set_content("no referer, no video", "text/plain");
            return;
          }
          if (req.matches[2] == "missing.mp4") {
            res.status = 404;
            return;
          }
          const std::string body = bytes_for(req.path);
          if (ranges) {
            res.set_header("Accept-Ranges", "bytes");
            res.set_content(body, content_type(req.matches[1]));
          } else {
            // Served by a provider without ranges: the library would otherwise cut it.
            const std::string type = content_type(req.matches[1]);
            res.set_content_provider(body.size(), type.c_str(),
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                       return sink.write(body.data() + offset, length);
                                     });
          }
        });
    server_.start();
  }

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const { return server_.url(path); }

  // The bytes served at `path`: a video of 300,000 bytes, anything else of 3,000.
  // Random bytes behind a real signature (an MP4 file-type box, a JPEG start): a download keeps
  // only what looks like a video or a picture.
  static std::string bytes_for(const std::string& path) {
    const bool video = path.rfind("/video/", 0) == 0;
    std::string bytes =
        media_bytes(video ? 300000 : 3000, static_cast<unsigned>(std::hash<std::string>{}(path)));
    const std::string signature = video ? std::string(
                                              "\0\0\0\x18"
                                              "ftypisom",
                                              12)
                                        : std::string("\xFF\xD8\xFF\xE0", 4);
    bytes.replace(0, signature.size(), signature);
    return bytes;
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static std::string content_type(const std::string& kind) {
    if (kind == "video") return "video/mp4";
    if (kind == "music") return "audio/mpeg";
    return "image/jpeg";
  }

  LocalServer server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace testing_support
