// Fixed-width text fields of stored records: the text, then NUL bytes to the
// field's width; a text as wide as the field has no NUL at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace platform {

// Fills the field with `text`, cut at the width, and NUL bytes after it.
inline void set_field(char* field, std::size_t width, std::string_view text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}
template <std::size_t N>
void set_field(char (&field)[N], std::string_view text) {
  set_field(field, N, text);
}

// The text of a field: up to its first NUL byte, or the whole width.
inline std::string_view field_text(const char* field, std::size_t width) {
  const void* nul = std::memchr(field, 0, width);
  return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}
template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
  return field_text(field, N);
}

}  // namespace platform
