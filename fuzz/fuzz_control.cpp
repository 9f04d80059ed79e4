// The control-string functions on any message text: taking the kludge block
// off the front, looking lines up, removing them, turning them back into
// kludge lines, and the address lines they carry.
//
// Input: one byte whose low three bits give the length of a line name, the
// name, then the message text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quiller/msgbase/control.h"
#include "quiller/msgbase/files.h"

namespace {

struct Freed {
  void operator()(char* p) const { delete[] p; }
};
using Owned = std::unique_ptr<char[], Freed>;

bool is_line_end(char c) {
  return c == '\r' || c == '\n' || c == '\x8d';
}

void check_extract(const std::string& text, const Owned& control) {
  const char* t = text.c_str();
  const std::size_t length = std::strlen(t);
  for (const char* c = control.get(); *c != '\0'; ++c) FUZZ_CHECK(!is_line_end(*c));
  FUZZ_CHECK(control[0] == '\0' || control[0] == '\x01');

  const char* after = nullptr;
  std::uint32_t remaining = 100000;
  Owned again(msgbase::extract_control(t, &after, &remaining));
  FUZZ_CHECK(again && std::strcmp(again.get(), control.get()) == 0);
  FUZZ_CHECK(after >= t && after <= t + length);
  FUZZ_CHECK(remaining == 100000 - static_cast<std::uint32_t>(after - t));

  // The bounded form over the same bytes, unterminated, agrees.
  std::unique_ptr<char[]> exact(new char[length > 0 ? length : 1]);
  std::memcpy(exact.get(), t, length);
  std::size_t block = 0;
  Owned bounded(msgbase::extract_control_bounded(exact.get(), length, &block));
  FUZZ_CHECK(bounded && std::strcmp(bounded.get(), control.get()) == 0);
  FUZZ_CHECK(block == static_cast<std::size_t>(after - t));
}

void check_kludge_lines(const Owned& control) {
  Owned lines(msgbase::control_to_kludge_lines(control.get()));
  FUZZ_CHECK(lines);
  // Stored and read again, the block is taken whole and gives the control
  // string back, short of one 0x01 the string may end in (an empty last line).
  const char* after = nullptr;
  Owned back(msgbase::extract_control(lines.get(), &after, nullptr));
  FUZZ_CHECK(back);
  FUZZ_CHECK(after == lines.get() + std::strlen(lines.get()));
  std::string want = control.get();
  std::string got = back.get();
  FUZZ_CHECK(got == want ||
             (!want.empty() && want.back() == '\x01' && got == want.substr(0, want.size() - 1)));
}

void check_lookups(const Owned& control, const std::string& name) {
  const char* c = control.get();
  FUZZ_CHECK(static_cast<std::size_t>(std::count(c, c + std::strlen(c), '\x01')) ==
             msgbase::count_control_lines(c));
  FUZZ_CHECK(msgbase::find_control_line(nullptr, "INTL") == nullptr);
  if (name.empty()) return;

  Owned line(msgbase::find_control_line(c, name.c_str()));
  const char* first = std::strstr(c, name.c_str());
  if (first == nullptr || first == c || first[-1] != '\x01') {
    FUZZ_CHECK(!line);
  } else {
    FUZZ_CHECK(line);
    std::string want(first, std::strcspn(first, "\x01"));
    FUZZ_CHECK(want == line.get());
  }

  std::string copy = c;
  msgbase::remove_control_lines(copy.data(), name.c_str());
  FUZZ_CHECK(std::strlen(copy.c_str()) <= std::strlen(c));
  FUZZ_CHECK(std::strstr(copy.c_str(), ("\x01" + name).c_str()) == nullptr);

  const char* found = msgbase::find_text_nocase(c, name.c_str());
  FUZZ_CHECK(found == nullptr || (found >= c && found < c + std::strlen(c)));
}

void check_address_lines(const Owned& control) {
  std::string copy = control.get();
  msgbase::NetAddress orig{1, 2, 3, 4};
  msgbase::NetAddress dest{5, 6, 7, 8};
  msgbase::absorb_address_lines(copy.data(), &orig, &dest);
  FUZZ_CHECK(std::strlen(copy.c_str()) <= std::strlen(control.get()));

  std::string blanked = control.get();
  FUZZ_CHECK(msgbase::blank_controls(blanked.data()) == blanked.data());
  FUZZ_CHECK(std::strlen(blanked.c_str()) == std::strlen(control.get()));
  for (const char* b = blanked.c_str(); *b != '\0'; ++b)
    FUZZ_CHECK(static_cast<unsigned char>(*b) >= 0x20);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  if (size == 0) return 0;
  std::string_view bytes = fuzz::bytes_of(data + 1, size - 1);
  std::size_t name_length = std::min<std::size_t>(data[0] & 7, bytes.size());
  std::string name(bytes.substr(0, name_length));
  name.resize(std::strlen(name.c_str()));
  std::string text(bytes.substr(name_length));

  Owned control(msgbase::extract_control(text.c_str(), nullptr, nullptr));
  FUZZ_CHECK(control);
  check_extract(text, control);
  check_kludge_lines(control);
  check_lookups(control, name);
  check_address_lines(control);
  return 0;
}
