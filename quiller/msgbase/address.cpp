// Network addresses in their text form zone:net/node.point.
#include "quiller/msgbase/address.h"

#include <cstring>

namespace msgbase {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Just past the first run of `sep` that follows, at or after `from`, a byte
// other than `sep`; null when there is no such run.
const char* past_separator_run(const char* from, char sep) {
  for (const char* p = from; *p != '\0'; ++p) {
    if (*p == sep && p > from && p[-1] != sep) {
      while (*p == sep) ++p;
      return p;
    }
  }
  return nullptr;
}

void store(std::uint16_t* part, std::uint16_t value) {
  if (part != nullptr) *part = value;
}

}  // namespace

std::uint16_t leading_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint32_t value = 0;
  for (; is_digit(*p); ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  return static_cast<std::uint16_t>(negative ? 0u - value : value);
}

void parse_net_address(const char* text, std::uint16_t* zone, std::uint16_t* net,
                       std::uint16_t* node, std::uint16_t* point) {
  const char* cursor = text;
  if (std::strchr(cursor, ':') != nullptr) {
    store(zone, leading_number(cursor));
    cursor = past_separator_run(cursor, ':');
    if (cursor == nullptr || *cursor == '\0') return;
  }
  if (*cursor != '\0' && std::strchr(cursor, '/') != nullptr) {
    store(net, leading_number(cursor));
    cursor = past_separator_run(cursor, '/');
    if (cursor == nullptr || *cursor == '\0') return;
  }
  if (*cursor != '\0' && *cursor != '.') store(node, leading_number(cursor));
  while (is_digit(*cursor)) ++cursor;
  if (*cursor == '.') store(point, leading_number(cursor + 1));
}

}  // namespace msgbase
