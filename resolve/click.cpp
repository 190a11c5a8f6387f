/*
 * Runs one click's steps in a fixed order: the cookies come first, then the nonce, then the link
 * and a signature over the link and the nonce. Only a link that matches a row and is not a direct
 * video address reaches the service.
 */
#include "resolve/click.h"

#include "resolve/exchange.h"
#include "resolve/signing.h"

namespace resolve {

Resolved resolve_link(Click& click, Window& window, const net::TransferProgress& progress) {
  click.cookies = fetch_service_cookies(progress);
  click.r = make_nonce(click.nonce_host);
  click.link = window.url_text();
  click.s = make_signature(click.signature_host, click.link, click.r);
  click.rule = classify_link(click.link);
  if (!click.rule) return Resolved::no_site;
  if (is_video_address(*click.rule, click.link)) return Resolved::video_address;
  query_parse_service(*click.rule, build_form_body(click.link, click.r, click.s), click.cookies,
                      click.document, progress);
  return Resolved::queried;
}

}  // namespace resolve
