// Addresses, origin line, tail and control lines of a new message.
#include "quiller/compose.h"

#include <cstdio>

#include "quiller/poster.h"

namespace quiller {

namespace {

// Splits address text into numbers and builds the strings placed around a message body. Parsing
// works part by part through part_value, while the builders format into fixed buffers or append to
// a string, and none of them shares state. The text from origin_address_text is meant for
// finish_origin_line, whose result goes on to message_tail; build_control needs only the two
// addresses and a serial.
bool is_separator(char c) {
  return c == ':' || c == '/' || c == '.';
}

// Leading decimal digits kept to 16 bits; a part without them counts as 0.
std::uint16_t part_value(std::string_view part) {
  std::uint16_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    // Cutting to 16 bits after each digit gives the number modulo 65536 however long the part is:
    // 70000 ends as 4464.
    value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
  }
  return value;
}

unsigned u(std::uint16_t v) {
  return v;
}

}  // namespace

bool parse_address(std::string_view text, msgbase::NetAddress& target) {
  std::uint16_t parts[4] = {};
  int count = 0;
  std::size_t at = 0;
  while (count < 4) {
    while (at < text.size() && is_separator(text[at])) ++at;
    if (at == text.size()) break;
    std::size_t end = at;
    while (end < text.size() && !is_separator(text[end])) ++end;
    // A part without digits still raises the count, so "1:x/5" has three parts and is accepted as
    // 1, 0, 5.
    parts[count++] = part_value(text.substr(at, end - at));
    at = end;
  }
  if (count < 3) return false;
  // Assigned only after the count check, which is what keeps the target unchanged on failure.
  target = {parts[0], parts[1], parts[2], count == 4 ? parts[3] : std::uint16_t{0}};
  return true;
}

std::string origin_address_text(const msgbase::NetAddress& a) {
  // The longest result, four times -32768 with its punctuation, takes 29 characters and the NUL.
  char buf[48];
  std::snprintf(buf, sizeof buf, "(%d:%d/%d.%d)", static_cast<std::int16_t>(a.zone),
                static_cast<std::int16_t>(a.net), static_cast<std::int16_t>(a.node),
                static_cast<std::int16_t>(a.point));
  return buf;
}

std::string finish_origin_line(std::string origin_line, std::string_view address_text) {
  constexpr std::size_t kWidth = 76;
  if (origin_line.size() + address_text.size() > kWidth)
    origin_line.resize(kWidth - address_text.size());
  else
    origin_line += ' ';
  origin_line += address_text;
  return origin_line;
}

std::string message_tail(std::string_view finished_origin_line) {
  std::string tail = "\r--- ";
  tail += kBannerName;
  tail += '\r';
  tail += finished_origin_line;
  tail += '\r';
  return tail;
}

std::string build_control(const msgbase::NetAddress& orig, const msgbase::NetAddress& dest,
                          std::uint32_t serial) {
  char buf[160];
  std::string control;
  // Zone 0 stands for an unknown zone here, so it suppresses the line even though the zones
  // differ. The destination is printed before the origin.
  if (orig.zone != 0 && dest.zone != 0 && orig.zone != dest.zone) {
    std::snprintf(buf, sizeof buf, "\x01 INTL: %u:%u/%u.%u %u:%u/%u.%u\r", u(dest.zone),
                  u(dest.net), u(dest.node), u(dest.point), u(orig.zone), u(orig.net), u(orig.node),
                  u(orig.point));
    control += buf;
  }
  std::snprintf(buf, sizeof buf, "\x01MSGID: %u:%u/%u.%u %08lx\r", u(orig.zone), u(orig.net),
                u(orig.node), u(orig.point), static_cast<unsigned long>(serial));
  control += buf;
  return control;
}

}  // namespace quiller
