#include "resolve/save_video.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "net/codepage.h"
#include "net/web_request.h"
#include "resolve/files.h"
#include "resolve/hosts.h"
#include "resolve/media_kind.h"

namespace resolve {
namespace {

// The digits cover bytes 129 to 133; a shorter video gets them from its end on.
constexpr std::int64_t kStampOffset = 128;
constexpr int kLowestDigits = 10000;
constexpr int kHighestDigits = 99999;
constexpr int kNameTries = 10000;
constexpr int kTimeoutRetries = 1;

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

// The first byte position of "bytes FIRST-LAST/TOTAL"; -1 when the value is not of that shape.
std::int64_t range_start(std::string_view content_range) {
  constexpr std::string_view unit = "bytes ";
  if (!content_range.starts_with(unit)) return -1;
  content_range.remove_prefix(unit.size());
  std::int64_t first = 0;
  const auto [end, error] =
      std::from_chars(content_range.data(), content_range.data() + content_range.size(), first);
  if (error != std::errc() || end == content_range.data() + content_range.size() || *end != '-') return -1;
  return first;
}

bool transient(net::FetchError error) {
  return error == net::FetchError::refused || error == net::FetchError::timed_out ||
         error == net::FetchError::cut_short;
}

void sleep_reporting(std::chrono::milliseconds pause, std::int64_t received,
                     const TransferProgress& progress) {
  const auto until = std::chrono::steady_clock::now() + pause;
  constexpr auto kStep = std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < until) {
    if (progress) progress(received, -1);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kStep, until - std::chrono::steady_clock::now()));
  }
}

// One transfer's view of the part file: where it continues, and what it found out.
struct Attempt {
  std::int64_t resume_from = 0;  // a Range request from here; 0: the whole body
  int status = 0;
  std::string content_type{};
  bool not_media = false;
  bool wrong_range = false;  // a 206 that does not continue where the part file ends
  bool written = true;
  bool complete = false;
  bool continued = false;  // the body went on at resume_from
  bool discard = false;    // an error status: its body is read and dropped
  net::FetchError error = net::FetchError::none;
};

// The part file's bytes so far and the head kept for the signature check.
struct Received {
  std::int64_t length = 0;
  std::string head{};
};

void transfer(const net::Text& address, const DownloadSeams& seams, PartFile& part, Received& got,
              Attempt& attempt, const TransferProgress& progress) {
  net::Text headers;
  if (attempt.resume_from > 0) headers = "Range: bytes=" + std::to_string(attempt.resume_from) + "-";
  const std::int64_t base = attempt.resume_from;
  // Where this response's body starts in the file: where the range asked for begins, until the
  // response says it sends the whole body.
  std::int64_t offset = base;
  int reported = 0;  // web_request's status: 0 for a transfer that failed after its head
  net::web_request(
      {.url = address,
       .headers = headers.empty() ? nullptr : &headers,
       .out_status = &reported,
       .on_progress =
           [&](std::int64_t received, std::int64_t total) {
             if (progress) progress(offset + received, total < 0 ? -1 : offset + total);
           },
       .body_sink =
           [&](const std::uint8_t* data, std::size_t size) {
             if (attempt.discard) return true;
             if (got.head.size() < kMediaHeadBytes) {
               got.head.append(reinterpret_cast<const char*>(data),
                               std::min(size, kMediaHeadBytes - got.head.size()));
               if (got.head.size() == kMediaHeadBytes && first_bytes_kind(got.head) == MediaKind::unknown) {
                 attempt.not_media = true;
                 return false;
               }
             }
             attempt.written = part.append(data, size);
             got.length += static_cast<std::int64_t>(size);
             return attempt.written;
           },
       .on_start =
           [&](int status, const std::vector<net::Header>& response_headers) {
             attempt.status = status;
             attempt.content_type = std::string(net::header_value(response_headers, "Content-Type"));
             if (status < 200 || status > 299) {
               attempt.discard = true;  // an error page never joins the file
               return true;
             }
             if (document_type(attempt.content_type)) {
               attempt.not_media = true;
               return false;
             }
             if (base > 0 && status == 206) {
               if (range_start(net::header_value(response_headers, "Content-Range")) != base) {
                 attempt.wrong_range = true;
                 return false;
               }
               attempt.continued = true;
               return true;
             }
             // The whole body, asked for or not: it replaces whatever the file held.
             if (got.length > 0 && !part.truncate_to(0)) {
               attempt.written = false;
               return false;
             }
             got = {};
             offset = 0;
             return true;
           },
       .out_complete = &attempt.complete,
       .out_error = &attempt.error,
       .ca_file = seams.ca_file});
  if (attempt.status == 0) attempt.status = reported;
}

void wait_before_retry(const DownloadSeams& seams, std::chrono::milliseconds pause, std::int64_t received,
                       const TransferProgress& progress) {
  if (seams.pause) {
    seams.pause(pause);
  } else {
    sleep_reporting(pause, received, progress);
  }
}

SaveOutcome save(const net::Text& address, const DownloadSeams& seams, const TransferProgress& progress) {
  if (net::trim(address).empty()) return failed(SaveFailure::network, net::FetchError::bad_request);
  const std::string& folder = seams.folder;
  if (folder.empty() || !folder_ready(folder)) return failed(SaveFailure::folder);
  PartFile part(folder);
  if (!part.is_open()) return failed(part.disk_full() ? SaveFailure::disk : SaveFailure::folder);

  Received got;
  Attempt attempt;
  bool ranges_refused = false;
  int tries = 0;
  int timeouts = 0;
  bool resumed = false;
  const auto outcome = [&](SaveFailure failure) {
    SaveOutcome result = failed(
        failure, failure == SaveFailure::network ? attempt.error : net::FetchError::none, attempt.status);
    result.content_type = attempt.content_type;
    result.tries = tries;
    result.resumed = resumed;
    return result;
  };
  for (;;) {
    attempt = {.resume_from = ranges_refused ? 0 : got.length};
    ++tries;
    transfer(address, seams, part, got, attempt, progress);
    resumed = resumed || attempt.continued;
    if (!attempt.written) return outcome(SaveFailure::disk);
    if (attempt.not_media) return outcome(SaveFailure::not_media);
    bool again = false;
    if (attempt.wrong_range) {
      // The server's idea of the range is not ours: the whole body from the start next time.
      ranges_refused = again = true;
    } else if (attempt.status >= 200 && attempt.status <= 299) {
      again = transient(attempt.error) || (attempt.error == net::FetchError::none && !attempt.complete);
    } else if (attempt.status == 416 && attempt.resume_from > 0) {
      ranges_refused = again = true;
    } else if (attempt.status >= 500) {
      again = true;
    } else if (attempt.status == 0) {
      again = transient(attempt.error);
    }
    // Each time-out has already cost the whole no-progress bound; a server silent twice is given up.
    if (attempt.error == net::FetchError::timed_out && ++timeouts > kTimeoutRetries) again = false;
    if (!again) break;
    if (tries > static_cast<int>(kRetryPauses.size())) break;
    if (ranges_refused && got.length > 0) {
      if (!part.truncate_to(0)) return outcome(SaveFailure::disk);
      got = {};
    }
    wait_before_retry(seams, kRetryPauses[static_cast<std::size_t>(tries - 1)], got.length, progress);
  }
  if (attempt.status != 0 && (attempt.status < 200 || attempt.status > 299))
    return outcome(SaveFailure::status);
  if (attempt.error != net::FetchError::none) return outcome(SaveFailure::network);
  if (!attempt.complete || got.length == 0) return outcome(SaveFailure::incomplete);
  // A short body never filled the head; its signature is checked now.
  if (first_bytes_kind(got.head) == MediaKind::unknown) return outcome(SaveFailure::not_media);
  const std::int64_t length = got.length;

  if (seams.picture == 0 && !part.write_at(digits_text(seams), std::min(kStampOffset, length))) {
    return outcome(SaveFailure::disk);
  }
  if (!part.close()) return outcome(SaveFailure::disk);
  const LocalTime now = seams.clock ? seams.clock() : local_now();
  std::string stem = std::to_string(timestamp_seconds(now));
  if (seams.picture > 0) stem += "-" + std::to_string(seams.picture);
  std::string path = publish(part, folder, stem, seams.extension.empty() ? "mp4" : seams.extension);
  if (path.empty()) return outcome(SaveFailure::disk);
  SaveOutcome result = outcome(SaveFailure::none);
  result.path = std::move(path);
  return result;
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

std::string describe(const SaveOutcome& outcome) {
  switch (outcome.failure) {
    case SaveFailure::none:
      return "saved";
    case SaveFailure::network:
      return "network: " + std::string(net::describe(outcome.network));
    case SaveFailure::status:
      return "HTTP " + std::to_string(outcome.status);
    case SaveFailure::incomplete:
      return "empty or incomplete body";
    case SaveFailure::folder:
      return "the folder takes no files";
    case SaveFailure::disk:
      return "could not write the file";
    case SaveFailure::not_media:
      return "not a video (" +
             (outcome.content_type.empty() ? std::string("no type") : outcome.content_type) + ")";
  }
  return "failed";
}

std::string picture_extension(const std::string& address) {
  std::string path = address.substr(0, address.find_first_of("?#"));
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "jpg";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* known : {"jpg", "jpeg", "png", "webp", "gif", "heic"}) {
    if (extension == known) return extension;
  }
  return "jpg";
}

}  // namespace resolve
