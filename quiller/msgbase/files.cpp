// File, handle and text services that the drivers and the poster share.
#include "quiller/msgbase/files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/fs.h"

namespace msgbase {

// Region locks are always available on this host.
bool sharing_present() {
  return true;
}

// The transfer runs from the file's current position and moves it on. A 16-bit count tops out at
// 65535, so no byte count in the 32-bit result can be taken for the -1 of a failure.
std::int32_t raw_read(platform::File& file, void* buffer, std::uint16_t count) {
  auto n = file.read(buffer, count);
  return n ? static_cast<std::int32_t>(*n) : -1;
}

std::int32_t raw_write(platform::File& file, const void* buffer, std::uint16_t count) {
  auto n = file.write(buffer, count);
  return n ? static_cast<std::int32_t>(*n) : -1;
}

void commit_handle(platform::File& file) {
  (void)file.sync();
}

bool file_exists(const char* name) {
  std::string_view path(name);
  std::size_t cut = path.find_last_of("\\/:");
  // The directory part keeps its separator: "C:\echo\*.msg" splits into "C:\echo\" and "*.msg",
  // and "C:*.msg" into "C:" and "*.msg".
  std::string_view dir =
      cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
  std::string_view pattern = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (pattern.empty()) return false;
  return !platform::find_files(dir, pattern).empty();
}

bool dir_exists(const char* path) {
  std::size_t n = std::strlen(path);
  // The edits below are made in place, so they need a copy, with one byte to spare for the
  // separator that may be added.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 2]);
  if (!copy) return false;
  std::memcpy(copy.get(), path, n + 1);
  char* c = copy.get();
  add_trailing_char(c, '\\');
  n = std::strlen(c);
  if (n == 0) return false;
  bool letter = (c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z');
  // Roots are settled before the separator comes off, and without asking the disk: "C:" has become
  // "C:\" by now, and stripping it would lose the root again.
  bool drive_root = n == 3 && letter && c[1] == ':' && (c[2] == '\\' || c[2] == '/');
  if (drive_root || std::strcmp(c, "\\") == 0) return true;
  strip_trailing_char(c, '\\');
  return platform::is_directory(c);
}

void sort_numbers(std::uint16_t* numbers, std::size_t count) {
  if (count > 1) std::sort(numbers, numbers + count);
}

namespace {

unsigned char byte_at(const char* p) {
  return static_cast<unsigned char>(*p);
}

unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// A lead byte 0x81-0xFE with a trail byte 0x40-0x7E or 0xA1-0xFE.
bool is_double(const char* p) {
  // p must not stand on the terminator, because the byte after it is read as well. At a string's
  // last character that byte is the NUL, which is in neither trail range.
  unsigned char lead = byte_at(p), trail = byte_at(p + 1);
  return lead >= 0x81 && lead <= 0xFE &&
         ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
}

// NUL is not blank here, which is what ends the loop in strip_leading_blanks at the end of an
// all-blank string.
bool is_blank_byte(char c) {
  return byte_at(&c) >= 1 && byte_at(&c) <= 32;
}

}  // namespace

const char* find_text_nocase(const char* text, const char* word) {
  if (text == nullptr || *text == '\0') return nullptr;
  for (const char* start = text; *start != '\0'; start += is_double(start) ? 2 : 1) {
    const char* t = start;
    const char* w = word;
    // A two-byte character in the text ends the comparison, so a word is matched through single
    // bytes only. An empty word matches at once in any text that is not empty.
    while (*w != '\0' && *t != '\0' && !is_double(t) && upper(byte_at(t)) == upper(byte_at(w))) {
      ++t;
      ++w;
    }
    if (*w == '\0') return start;
  }
  return nullptr;
}

char* copy_overlapping(char* dest, const char* src) {
  std::memmove(dest, src, std::strlen(src) + 1);
  return dest;
}

void strip_trailing_char(char* text, char c) {
  std::size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == c) text[n - 1] = '\0';
}

void add_trailing_char(char* text, char c) {
  std::size_t n = std::strlen(text);
  // Empty text stays empty; dir_exists relies on that to answer false for "".
  if (n > 0 && text[n - 1] != c) {
    text[n] = c;
    text[n + 1] = '\0';
  }
}

bool is_blank(const char* text) {
  for (; *text != '\0'; ++text)
    if (byte_at(text) > 32) return false;
  return true;
}

const char* find_text(const char* text, const char* word) {
  return std::strstr(text, word);
}

void strip_leading_blanks(char* text) {
  const char* p = text;
  while (is_blank_byte(*p)) ++p;
  if (p != text) copy_overlapping(text, p);
}

void strip_trailing_blanks(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && is_blank_byte(text[n - 1])) --n;
  text[n] = '\0';
}

// The copy stops at the string's end, so an offset or count beyond it never
// reads past the terminator.
char* copy_substring(const char* text, std::size_t offset, std::size_t count) {
  // The buffer starts zeroed, so whatever the copy leaves untouched already ends the string.
  char* out = new (std::nothrow) char[count + 1]();
  if (out == nullptr) return nullptr;
  std::size_t length = std::strlen(text);
  // The test comes before the subtraction, which would wrap for an offset past the end. For
  // "abcdef" with offset 4 and count 10, min(10, 2) copies "ef"; offset 9 copies nothing and gives
  // "".
  if (offset < length) std::memcpy(out, text + offset, std::min(count, length - offset));
  return out;
}

}  // namespace msgbase
