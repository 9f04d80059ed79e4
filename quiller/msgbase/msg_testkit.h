// Helpers shared by the message-base tests: stamp words, expected bytes
// built field by field, and a header that needs every kind of kludge line.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "quiller/msgbase/msgbase.h"

namespace msgbase::testkit {

constexpr std::uint16_t date_word(int day, int month, int year_field) {
  return static_cast<std::uint16_t>(day + month * 32 + year_field * 512);
}
constexpr std::uint16_t time_word(int hour, int minute, int second) {
  return static_cast<std::uint16_t>(hour * 2048 + minute * 32 + second / 2);
}

inline std::string le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

// Expected bytes written field by field at their offsets.
struct Bytes {
  explicit Bytes(std::size_t size) : b(size, '\0') {}
  Bytes& text(std::size_t at, const std::string& s) {
    b.replace(at, s.size(), s);
    return *this;
  }
  Bytes& u16(std::size_t at, std::uint32_t v) { return text(at, le16(v)); }
  Bytes& u32(std::size_t at, std::uint32_t v) { return u16(at, v & 0xFFFF).u16(at + 2, v >> 16); }
  std::string b;
};

// From 2:250/12.3 to 1:100/200, 5 March 1992 14:07:32; with a default zone
// of 1 it needs an INTL and an FMPT line.
inline MsgHeader addressed_header() {
  MsgHeader h;
  h.attributes = 0x00010101;
  std::strcpy(h.from, "Sysop");
  std::strcpy(h.to, "All");
  std::strcpy(h.subject, "Hi");
  h.orig = {2, 250, 12, 3};
  h.dest = {1, 100, 200, 0};
  h.written = {date_word(5, 3, 12), time_word(14, 7, 32)};
  h.arrived = {date_word(6, 3, 12), 0};
  h.reply_to = 0x00012345;
  h.replies[0] = 0x00010007;
  return h;
}

}  // namespace msgbase::testkit
