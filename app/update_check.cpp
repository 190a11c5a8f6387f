#include "app/update_check.h"

#include <QDesktopServices>
#include <QUrl>
#include <cstddef>
#include <cstdint>

#include "app/qt_text.h"
#include "app/texts.h"
#include "net/fetch.h"
#include "resolve/hosts.h"

namespace app {
namespace {

constexpr int kTimeoutMs = 15000;
// A version and an address are a line each; a file far past that is no such file, and is not
// read into memory whole.
constexpr std::size_t kMaxPublisherFile = std::size_t{1} << 20;

// The body of a publisher file; empty when it could not be fetched or the server refused it.
net::Bytes fetch_publisher_file(std::string_view path, resolve::Window& window) {
  const net::Response response =
      net::fetch({.url = "http://" + std::string(resolve::hosts::kPublisherHost) + std::string(path),
                  .headers = {{"Accept", "*/*"}},
                  .version = net::HttpVersion::http10,
                  .follow_redirects = true,
                  .connect_timeout_ms = 2 * kTimeoutMs,  // resolving and connecting, each bounded
                  .idle_timeout_ms = kTimeoutMs,
                  .body_limit = kMaxPublisherFile,
                  .progress = [&window](std::int64_t, std::int64_t) { window.process_events(); }});
  if (!response || response.status < 200 || response.status > 299) return {};
  return net::to_bytes(response.body);
}

// The address a file holds, without the line break a text file ends with (or any blanks and
// line breaks around it), which would otherwise go into the address as %0D%0A.
net::Text address_in(const net::Bytes& file) {
  const net::Text text = net::to_text(file);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == net::Text::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What the user's browser is for. Another scheme (a local file, a script, a share) would go
// to whatever handles it, on the word of a file that came over plain HTTP.
bool is_web_address(std::string_view address) {
  return net::find_text(address, "http://", 1, true) == 1 ||
         net::find_text(address, "https://", 1, true) == 1;
}

}  // namespace

void open_in_browser(const net::Text& address) {
  QDesktopServices::openUrl(QUrl(to_qstring(address)));
}

void check_for_update(resolve::Window& window) {
  check_for_update(window, {});
}

void check_for_update(resolve::Window& window, const UpdateSeams& seams) {
  const net::Bytes latest = fetch_publisher_file(kVersionPath, window);
  // Nothing came: offline, or the publisher is away. That is no news of a newer release.
  if (latest.empty()) return;
  if (latest == net::to_bytes(kVersion)) return;

  const net::Text offer = texts().offer_head + net::to_text(latest) + texts().offer_tail;
  if (window.message_box(offer, resolve::Buttons::ok_cancel) == resolve::Answer::ok) {
    const net::Text address = address_in(fetch_publisher_file(kDownloadAddressPath, window));
    if (is_web_address(address) && seams.open_address) seams.open_address(address);
  }
  window.request_close();
}

}  // namespace app
