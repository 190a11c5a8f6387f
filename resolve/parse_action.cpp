/*
 * Runs the parse click. It resolves the link; on a video address it warns and stops. It reports a
 * missing site, and for a queried reply shows the reply and a status with its video count. In
 * every other case it previews whatever address box 1 holds.
 */
#include "resolve/parse_action.h"

#include "net/decode.h"
#include "resolve/click.h"
#include "resolve/preview.h"
#include "resolve/reply_addresses.h"
#include "resolve/status.h"
#include "resolve/texts.h"

namespace resolve {

void parse_action(Window& window, const Places& places) {
  // Handed to every transfer, so the window keeps handling its events while a request waits.
  const net::TransferProgress keep_painting = [&window](std::int64_t, std::int64_t) {
    window.process_events();
  };
  Click click;
  const Resolved resolved = resolve_link(click, window, keep_painting);
  if (resolved == Resolved::video_address) {
    window.message_box(texts().video_address, Buttons::ok);
    return;
  }
  if (resolved == Resolved::no_site) window.show_status(texts().no_site);
  if (resolved == Resolved::queried) {
    const ShownReply shown = show_reply(window, click.document, *click.rule, Purpose::parse, keep_painting);
    window.show_status(reply_status(click.document, video_count(shown.addresses)));
  }
  show_preview(window, places.preview_page,
               net::replace_pairs({.text = window.address1(), .find1 = net::Text(kMp4Marker)}));
}

}  // namespace resolve
