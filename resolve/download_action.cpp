/*
 * Drives the download click. resolve_link sorts the link into one of three cases: no site, a
 * direct video address, or a queried reply. For a reply, show_and_collect turns it into a
 * Downloads list, and an image post's pictures win over its videos. save_all then passes each
 * address in turn to save_video with its own copy of the seams, letting the window run its events
 * between steps. It ends with the status line and a message box that counts what was saved.
 */
#include "resolve/download_action.h"

#include <cstdio>
#include <string>
#include <vector>

#include "net/decode.h"
#include "resolve/click.h"
#include "resolve/middle_text.h"
#include "resolve/reply_addresses.h"
#include "resolve/status.h"
#include "resolve/texts.h"

namespace resolve {
namespace {

constexpr int kPauseAfterListFileMs = 1000;

// The videos one click saves, as they go to save_video.
struct Downloads {
  std::vector<net::Text> addresses{};
  bool pause_after_each = false;  // a list: the window runs its events for a while after each file
  bool pictures = false;          // an image post: the addresses are its pictures
  net::Text status{};             // the status line once the click is over; empty: none
};

net::Text megabytes(std::int64_t bytes) {
  char text[32];
  // Binary megabytes with one decimal: 13107200 bytes is 13107200 / 1048576 = 12.5, shown as "12.5
  // MB".
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

// "正在下载 2/3：12.5 MB / 40.0 MB", or without the total when the server does not announce it.
net::Text progress_text(std::size_t number, std::size_t count, std::int64_t received, std::int64_t total) {
  net::Text text = texts().downloading + std::to_string(number) + "/" + std::to_string(count);
  // A negative received count, the -1 sent before the first byte, shows only "number/count".
  if (received < 0) return text;
  text += texts().progress_colon + megabytes(received);
  // A total of -1 means the server announced no length, so only the received size is shown.
  if (total >= 0) text += " / " + megabytes(total);
  return text;
}

net::Text without_mp4_marker(const net::Text& address) {
  return net::replace_pairs({.text = address, .find1 = net::Text(kMp4Marker)});
}

// Title, address boxes and cover from the reply; what is to be saved.
Downloads show_and_collect(Window& window, Click& click, const net::TransferProgress& keep_painting) {
  const SiteRule& rule = *click.rule;
  ShownReply shown = show_reply(window, click.document, rule, Purpose::download, keep_painting);
  const net::Text status = reply_status(click.document, video_count(shown.addresses));
  std::vector<net::Text> pictures = read_images(click.document);
  // Pictures return before the marker stripping, and pause_after_each keeps its false default, so
  // neither applies to an image post.
  if (!pictures.empty()) return {.addresses = std::move(pictures), .pictures = true, .status = status};
  if (!rule.keeps_mp4_marker) {
    for (net::Text& address : shown.addresses)
      address = without_mp4_marker(address);
  }
  return {.addresses = std::move(shown.addresses),
          .pause_after_each = shown.shape != AddressShape::single,
          .status = status};
}

net::Text videos_message(std::size_t saved, std::size_t count) {
  const Texts& text = texts();
  // saved == 0 is tested first, so 0 of 0 (a reply naming no video) gives none_saved. 2 of 3 gives
  // some_failed.
  return saved == 0 ? text.none_saved : saved == count ? text.all_saved : text.some_failed;
}

net::Text pictures_message(std::size_t saved, std::size_t count) {
  const Texts& text = texts();
  if (saved == 0) return text.no_picture_saved;
  if (saved == count) return std::to_string(count) + text.all_pictures_saved;
  return text.some_pictures_failed + std::to_string(saved) + text.pictures_of + std::to_string(count) +
         text.pictures_end;
}

void save_all(Window& window, const Downloads& downloads, const DownloadSeams& seams) {
  const std::size_t count = downloads.addresses.size();
  std::size_t saved = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t number = i + 1;
    // The -1 pair shows the file's number before its first progress callback arrives.
    window.show_progress(progress_text(number, count, -1, -1));
    window.process_events();
    const net::TransferProgress show = [&](std::int64_t received, std::int64_t total) {
      window.show_progress(progress_text(number, count, received, total));
      window.process_events();
    };
    // Each file gets a fresh copy, so the picture number and extension set for one picture never
    // carry over to the next file.
    DownloadSeams each = seams;
    if (downloads.pictures) {
      // Picture numbers start at 1, matching the number shown in the progress line.
      each.picture = static_cast<int>(number);
      each.extension = picture_extension(downloads.addresses[i]);
    }
    if (save_video(downloads.addresses[i], each, show).saved()) ++saved;
    window.process_events();
    if (downloads.pause_after_each) window.wait_ms(kPauseAfterListFileMs);
  }
  // Clears the progress line before the final status and the modal message box.
  window.show_progress({});
  if (!downloads.status.empty()) window.show_status(downloads.status);
  window.message_box(downloads.pictures ? pictures_message(saved, count) : videos_message(saved, count),
                     Buttons::ok);
}

}  // namespace

void download_action(Window& window, const DownloadSeams& seams) {
  // Passed into every request of the click so the window keeps running its events while a transfer
  // waits.
  const net::TransferProgress keep_painting = [&window](std::int64_t, std::int64_t) {
    window.process_events();
  };
  Click click;
  Downloads downloads;
  switch (resolve_link(click, window, keep_painting)) {
    case Resolved::no_site:
      window.show_status(texts().no_site);
      return;
    case Resolved::video_address: {
      // The link is the video's own address; what follows "?" is not part of it.
      const bool query = net::contains(click.link, "?");
      downloads.addresses = {query ? middle_text(click.link, {}, "?") : click.link};
      break;
    }
    case Resolved::queried:
      downloads = show_and_collect(window, click, keep_painting);
      break;
  }
  // no_site has already returned, so only a direct address or a reply gets here. An empty address
  // list still ends in the none_saved message.
  save_all(window, downloads, seams);
}

}  // namespace resolve
