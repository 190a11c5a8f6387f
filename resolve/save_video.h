#pragma once
// Saving one video into the download folder beside the program.
//
// The body streams into a temporary file in the download folder as it arrives, so memory stays
// flat whatever the size. A body that is plainly not a video or a picture (a document's
// Content-Type, or first bytes of no known kind) is not saved. A transfer that fails on the way
// (refused, reset, timed out, cut short, a 5xx) is tried again after a pause, up to
// kRetryPauses.size() times, a time-out only once (each costs the whole no-progress bound). One
// cut short continues from its part file with a Range request when the server honours it (a
// 206 whose Content-Range starts there), else starts over. Five random digits are then written
// over bytes 129 to 133 (1-based): a video of 133 bytes or more keeps its length, one of 129 to
// 132 bytes grows to 133, and a shorter one gets the digits appended. Only a complete video (a
// 2xx status, a non-empty body, every announced byte) is given its final name,
// "<seconds>.<publisher domain>.mp4", and never in place of an existing file: when the name is
// taken, "_2", "_3", ... follow the seconds. Whatever fails leaves no file of the video behind.

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "net/fetch.h"
#include "net/text.h"
#include "resolve/timestamp.h"

namespace resolve {

// A source of whole numbers from 10000 to 99999, seeded afresh from the system's entropy each
// time it is made, so runs do not repeat one another's digits.
std::function<int()> seeded_digits();

using net::TransferProgress;

// The pauses before the second, third and fourth try of a transfer.
inline constexpr std::array<std::chrono::milliseconds, 3> kRetryPauses{
    std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)};

// What saving depends on besides the address. The program puts in the real clock, a freshly seeded
// digit source and the download folder; tests put their own in. Default-built it reads nothing
// and saves nothing: without a folder no video is saved.
struct DownloadSeams {
  std::function<LocalTime()> clock{};  // none: local_now
  std::function<int()> digits{};       // none: 10000; a value outside 10000..99999 is clamped
  std::string folder{};                // UTF-8; created (one level) when missing
  // A picture of an image post: named "<seconds>-<picture>.<domain>.<extension>" and saved as
  // it came, since digits written into a picture's header would spoil it. 0: a video.
  int picture = 0;
  std::string extension{"mp4"};
  // Waits before a retry; none: sleeps, reporting progress every ~100 ms so a window stays live.
  std::function<void(std::chrono::milliseconds)> pause{};
  // A PEM file trusted besides the system's store (the command line's --ca-file); empty: none.
  std::string ca_file{};
};

// Why a video was not saved.
enum class SaveFailure {
  none,        // it was saved
  network,     // no address, or the transfer failed: refused, timed out, cut off, ...
  status,      // the server answered outside 200-299
  incomplete,  // an empty body, or fewer bytes than announced
  folder,      // the download folder could not be made, or takes no files
  disk,        // the video could not be written, stamped or given its name
  not_media,   // the body is a document (an error page, JSON, text), not a video or a picture
};

struct SaveOutcome {
  std::string path{};  // UTF-8; only when saved
  SaveFailure failure = SaveFailure::none;
  net::FetchError network = net::FetchError::none;  // with SaveFailure::network: what went wrong
  int status = 0;                                   // the final response's, 0 when none came
  std::string content_type{};                       // the final response's, as sent
  int tries = 0;                                    // transfers started: 1 when the first held
  bool resumed = false;                             // a Range request continued a part file

  bool saved() const { return failure == SaveFailure::none; }
};

// Why it was not saved, a short English phrase for logs and the command line: "not a video
// (text/html)", "HTTP 404", "network: refused", ...; "saved" when it was.
std::string describe(const SaveOutcome& outcome);

// Fetches `address` with web_request's defaults (redirects followed, no cookies, 15-second
// no-progress bounds) and saves it. `progress` sees the body bytes received and the announced
// total (-1 when unknown) while the request runs. Nothing is fetched when the address is empty
// (SaveFailure::network, bad_request) or the folder is not usable.
SaveOutcome save_video(const net::Text& address, const DownloadSeams& seams,
                       const TransferProgress& progress = {});

// The extension a picture of an image post is saved under, from its address's path: one of the
// known picture kinds, else "jpg" (most posts are JPEG).
std::string picture_extension(const std::string& address);

}  // namespace resolve
