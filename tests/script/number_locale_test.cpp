// Number texts under a locale whose decimal separator is a comma: the document's numbers are
// script source and "%.13g" texts, and neither may follow the user's locale.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "script/json_document.h"

namespace script {
namespace {

// Builds de_DE.UTF-8 from the system's locale sources into a folder of the test's own, so no
// installed locale (and no root) is needed; LOCPATH points the C library there.
class GermanNumbers {
 public:
  GermanNumbers() {
    std::string pattern = (std::filesystem::temp_directory_path() / "locale-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    folder_ = pattern;
    const std::string command = "localedef -i de_DE -f UTF-8 '" + folder_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    // localedef reports warnings with exit status 1 and still writes the locale.
    const int status = std::system(command.c_str());
    if (status == -1 || !std::filesystem::exists(folder_ + "/de_DE.UTF-8")) return;
    if (const char* old = std::getenv("LOCPATH")) saved_locpath_ = old;
    ::setenv("LOCPATH", folder_.c_str(), 1);
    if (const char* old = std::setlocale(LC_NUMERIC, nullptr)) saved_numeric_ = old;
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~GermanNumbers() {
    std::setlocale(LC_NUMERIC, saved_numeric_.c_str());
    if (saved_locpath_) {
      ::setenv("LOCPATH", saved_locpath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  GermanNumbers(const GermanNumbers&) = delete;
  GermanNumbers& operator=(const GermanNumbers&) = delete;

  bool active() const { return active_; }

 private:
  std::string folder_{};
  std::optional<std::string> saved_locpath_{};
  std::string saved_numeric_ = "C";
  bool active_ = false;
};

TEST(JsonDocumentNumbers, FollowPrintfsPointWhateverTheLocale) {
  GermanNumbers german;
  ASSERT_TRUE(german.active()) << "could not build de_DE.UTF-8 with localedef";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 12.5);
  ASSERT_EQ(std::string(probe), "12,5") << "the locale is in force";

  struct Case {
    double value;
    net::Text text;
  };
  const std::vector<Case> cases = {
      {0.25, "0.25"},
      {12.5, "12.5"},
      {-3.75, "-3.75"},
      {0.1 + 0.2, "0.3"},
      {1234567890123.0, "1234567890123"},
      {12345678901234.0, "1.234567890123e+13"},
      {1e-5, "1e-05"},
      {1.0 / 3.0, "0.3333333333333"},
      {42, "42"},
  };
  JsonDocument doc;
  for (const auto& c : cases) {
    doc.SetMemberNumber("m", c.value);
    EXPECT_EQ(doc.GetText("m"), c.text);
    double stored = 0;
    std::from_chars(c.text.data(), c.text.data() + c.text.size(), stored);  // never the locale's
    EXPECT_EQ(doc.GetNumber("m"), stored) << c.text;
  }
  doc.SetMemberNumber("m", 0.25);
  EXPECT_EQ(doc.GetMemberJson("m"), "0.25");
}

}  // namespace
}  // namespace script
