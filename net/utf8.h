#pragma once
// The program's one reading of UTF-8, strict as RFC 3629 has it: no overlong forms, no
// surrogates (U+D800..U+DFFF), nothing past U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace net {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The character that starts at `at`, moving `at` past it; nullopt for a malformed sequence,
// moving `at` past its first byte only (as a browser reads on after one bad byte). `at` must be
// below text.size().
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at);

// True when the whole text is well-formed UTF-8 (the empty text is).
bool is_utf8(std::string_view text);

// Appends the UTF-8 form of `code_point` (which must be a scalar value).
void append_utf8(char32_t code_point, std::string& out);

}  // namespace net
