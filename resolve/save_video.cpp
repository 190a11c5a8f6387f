#include "resolve/save_video.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "net/codepage.h"
#include "net/web_request.h"
#include "resolve/files.h"
#include "resolve/hosts.h"

namespace resolve {
namespace {

// The digits cover bytes 129 to 133; a shorter video gets them from its end on.
constexpr std::int64_t kStampOffset = 128;
constexpr int kLowestDigits = 10000;
constexpr int kHighestDigits = 99999;
constexpr int kNameTries = 10000;

bool folder_ready(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  return std::filesystem::is_directory(folder, error);
}

std::string digits_text(const DownloadSeams& seams) {
  const int drawn = seams.digits ? seams.digits() : kLowestDigits;
  return std::to_string(std::clamp(drawn, kLowestDigits, kHighestDigits));
}

// Moves the finished part file to the first free name of the stem, "_2", "_3", ...
std::string publish(PartFile& part, const std::string& folder, const std::string& stem,
                    const std::string& extension) {
  const std::string suffix = "." + net::gbk_to_utf8(hosts::kPublisherDomain) + "." + extension;
  for (int n = 1; n <= kNameTries; ++n) {
    const std::string path = folder + "/" + stem + (n == 1 ? "" : "_" + std::to_string(n)) + suffix;
    switch (part.publish_as(path)) {
      case PartFile::Publish::done:
        return path;
      case PartFile::Publish::name_taken:
        continue;
      case PartFile::Publish::failed:
        return {};
    }
  }
  return {};
}

SaveOutcome failed(SaveFailure failure, net::FetchError network = net::FetchError::none, int status = 0) {
  return {.failure = failure, .network = network, .status = status};
}

SaveOutcome save(const net::Text& address, const DownloadSeams& seams, const TransferProgress& progress) {
  if (net::trim(address).empty()) return failed(SaveFailure::network, net::FetchError::bad_request);
  const std::string& folder = seams.folder;
  if (folder.empty() || !folder_ready(folder)) return failed(SaveFailure::folder);
  PartFile part(folder);
  if (!part.is_open()) return failed(part.disk_full() ? SaveFailure::disk : SaveFailure::folder);

  std::int64_t length = 0;
  bool written = true;
  bool complete = false;
  int status = 0;
  net::FetchError error = net::FetchError::none;
  net::web_request({.url = address,
                    .out_status = &status,
                    .on_progress = progress,
                    .body_sink =
                        [&](const std::uint8_t* data, std::size_t size) {
                          written = part.append(data, size);
                          length += static_cast<std::int64_t>(size);
                          return written;
                        },
                    .out_complete = &complete,
                    .out_error = &error});
  if (!written) return failed(SaveFailure::disk, error, status);
  if (error != net::FetchError::none) return failed(SaveFailure::network, error, status);
  if (status < 200 || status > 299) return failed(SaveFailure::status, error, status);
  if (!complete || length == 0) return failed(SaveFailure::incomplete, error, status);

  if (seams.picture == 0 && !part.write_at(digits_text(seams), std::min(kStampOffset, length))) {
    return failed(SaveFailure::disk, error, status);
  }
  if (!part.close()) return failed(SaveFailure::disk, error, status);
  const LocalTime now = seams.clock ? seams.clock() : local_now();
  std::string stem = std::to_string(timestamp_seconds(now));
  if (seams.picture > 0) stem += "-" + std::to_string(seams.picture);
  std::string path = publish(part, folder, stem, seams.extension.empty() ? "mp4" : seams.extension);
  if (path.empty()) return failed(SaveFailure::disk, error, status);
  return {.path = std::move(path), .status = status};
}

}  // namespace

std::function<int()> seeded_digits() {
  std::shared_ptr<std::mt19937> engine;
  try {
    engine = std::make_shared<std::mt19937>(std::random_device{}());
  } catch (...) {
    // No entropy source: the clock still differs from run to run.
    engine = std::make_shared<std::mt19937>(
        static_cast<std::mt19937::result_type>(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  return [engine] { return std::uniform_int_distribution<int>(kLowestDigits, kHighestDigits)(*engine); };
}

SaveOutcome save_video(const net::Text& address, const DownloadSeams& seams,
                       const TransferProgress& progress) {
  try {
    return save(address, seams, progress);
  } catch (...) {
    // Only memory can run out here; the video counts as not saved, and its part file is gone.
    return failed(SaveFailure::disk);
  }
}

}  // namespace resolve
