// The service's reading of the program's signed form, and the link finder, on any bytes. The
// input is the form body as it would arrive.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "net/codepage.h"
#include "service/form.h"
#include "service/registry.h"

namespace {

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void check_form(std::string_view body) {
  const auto form = service::read_signed_form(body);
  if (const auto* error = std::get_if<service::Error>(&form)) {
    fuzz::require(error->kind == service::ErrorKind::bad_request && !error->detail.empty());
    return;
  }
  const service::SignedForm& ok = std::get<service::SignedForm>(form);
  // Only a form whose s is the signature of its link and r gets through.
  fuzz::require(digits(ok.r) && ok.s == std::to_string(service::form_signature(ok.link, ok.r)));
  fuzz::require(ok.link.find('\0') == std::string::npos);
  // The program's own form for the same link is accepted and yields the same text.
  const net::Text gbk = net::utf8_to_gbk_text(ok.link);
  const auto again = service::read_signed_form(service::sign_form(gbk, ok.r));
  fuzz::require(std::holds_alternative<service::SignedForm>(again) &&
                std::get<service::SignedForm>(again).link == net::gbk_to_utf8(gbk));
}

void check_decode(std::string_view body) {
  const auto decoded = service::form_decode(body);
  if (!decoded) return;
  // Escapes shrink, nothing grows; no raw byte outside printable ASCII got through.
  fuzz::require(decoded->size() <= body.size());
  fuzz::require(std::none_of(body.begin(), body.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
  }));
}

void check_links(std::string_view text) {
  for (const std::string& link : service::link_candidates(text)) {
    const std::size_t scheme = (link.size() > 5 && (link[4] == 's' || link[4] == 'S')) ? 8 : 7;
    fuzz::require(link.size() > scheme && text.find(link) != std::string_view::npos);
    fuzz::require(std::none_of(link.begin(), link.end(), [](char c) {
      return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F;
    }));
    const std::string host = service::link_host(link);
    fuzz::require(host.find_first_of("/?#@") == std::string::npos);
  }
  for (const std::string& link : service::bare_link_candidates(text)) {
    // The text after "https://" was in the text as is, and its host is a name with a dot.
    fuzz::require(link.starts_with("https://") && text.find(link.substr(8)) != std::string_view::npos);
    const std::string host = service::link_host(link);
    fuzz::require(!host.empty() && host.find('.') != std::string::npos);
    fuzz::require(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_view(data, size);
  check_form(body);
  check_decode(body);
  check_links(body);
  return 0;
}
