// Blanks as the poster reads them: the bytes 1 to 32. A text ends at its
// first NUL byte, as the stored fields and the keyword lines always did.
#pragma once

#include <string_view>

namespace quiller {

inline bool is_blank_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 1 && b <= 32;
}

inline std::string_view up_to_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

inline std::string_view trim_leading_blanks(std::string_view text) {
  text = up_to_nul(text);
  std::size_t i = 0;
  while (i < text.size() && is_blank_byte(text[i])) ++i;
  return text.substr(i);
}

inline std::string_view trim_blanks(std::string_view text) {
  text = trim_leading_blanks(text);
  std::size_t n = text.size();
  while (n > 0 && is_blank_byte(text[n - 1])) --n;
  return text.substr(0, n);
}

// Nothing but blanks before the first NUL (or nothing at all).
inline bool is_blank(std::string_view text) {
  return trim_leading_blanks(text).empty();
}

}  // namespace quiller
