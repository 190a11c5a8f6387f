#pragma once
// Tests write the program's Chinese texts as they read, and compare GBK bytes through this.

#include <string_view>

#include "net/codepage.h"
#include "net/text.h"

namespace testing_support {

inline net::Text gbk(std::string_view utf8) {
  return net::utf8_to_gbk_text(utf8);
}

}  // namespace testing_support
