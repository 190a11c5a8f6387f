#include "resolve/preview.h"

#include <string>

#include "resolve/files.h"
#include "resolve/texts.h"

namespace resolve {
namespace {

// The characters that would end the attribute or open a tag. "&" is left to the page's own
// replacement, which runs over the whole page after the address is in.
net::Text escape_markup(std::string_view address) {
  net::Text text = net::replace_all(address, "\"", "%22");
  text = net::replace_all(text, "<", "%3C");
  return net::replace_all(text, ">", "%3E");
}

}  // namespace

net::Text preview_page(std::string_view address, int width, int height) {
  const Texts& text = texts();
  net::Text page = net::replace_all(text.preview_template, "{video}", escape_markup(address));
  page = net::replace_all(page, text.height_mark, std::to_string(height));
  page = net::replace_all(page, "&", "%26");
  return net::replace_all(page, text.width_mark, std::to_string(width));
}

void show_preview(Window& window, const std::string& page_path, const net::Text& address) {
  const int height = window.view_height() - 35;
  const int width = window.view_width() - 50;
  // A page that cannot be written leaves the earlier one; the view shows what is there.
  write_replacing(page_path, preview_page(address, width, height));
  window.navigate_view(page_path);
}

}  // namespace resolve
