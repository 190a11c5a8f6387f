#pragma once
// One click's road, shared by both actions: make the two script hosts and the document, fetch
// the front-end page's cookies, read the link from the URL box (only now, so what the box held
// when the cookies came is what is signed), make r and s, classify the link, and (for a link to
// be sent) post the signed form to the site's path.

#include "net/fetch.h"
#include "net/text.h"
#include "resolve/site_table.h"
#include "resolve/window.h"
#include "script/json_document.h"
#include "script/script_host.h"

namespace resolve {

// What one click holds while it resolves a link; released when the click ends.
struct Click {
  script::ScriptHost nonce_host{"ScriptControl"};
  script::ScriptHost signature_host{"ScriptControl"};
  script::JsonDocument document{};
  net::Text cookies{};
  net::Text link{};
  net::Text r{};
  net::Text s{};
  const SiteRule* rule = nullptr;  // nullptr: no site matches the link
};

enum class Resolved {
  no_site,        // the link matches no row: nothing was sent
  video_address,  // a link that is a video's address: nothing was sent
  queried,        // the service was asked; its reply (or nothing usable) is in the document
};

// The calling order both actions share, from the cookies to the reply in the document.
Resolved resolve_link(Click& click, Window& window, const net::TransferProgress& progress = {});

}  // namespace resolve
