// DOS packed date and time stamps: from the clock and from a header's date
// text.
#include "quiller/msgbase/stamps.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"

namespace msgbase {

const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Every value keeps only the low bits of its field; there is no range check.
DosStamp pack(std::int32_t day, std::int32_t month, std::int32_t year_field, std::int32_t hour,
              std::int32_t minute, std::int32_t second) {
  auto bits = [](std::int32_t v, unsigned width, unsigned shift) {
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) & ((1u << width) - 1))
                                      << shift);
  };
  DosStamp s;
  s.date = static_cast<std::uint16_t>(bits(day, 5, 0) | bits(month, 4, 5) | bits(year_field, 7, 9));
  s.time =
      static_cast<std::uint16_t>(bits(second / 2, 5, 0) | bits(minute, 6, 5) | bits(hour, 5, 11));
  return s;
}

bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

constexpr std::size_t kWordSize = 24;

// The scanf rules for the four date patterns: a blank matches any run of
// whitespace (none included), %d an optionally signed decimal number, %s a
// run of non-blanks, %*s the same, discarded; any other byte matches itself.
// Returns the number of fields stored. Numbers wrap instead of overflowing;
// only their low bits are kept anyway.
int scan(const char* s, const char* pattern, std::int32_t numbers[6], char word[kWordSize]) {
  int stored = 0;
  int next_number = 0;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == ' ') {
      while (is_space(*s)) ++s;
      continue;
    }
    if (*p != '%') {
      if (*s != *p) return stored;
      ++s;
      continue;
    }
    bool discard = p[1] == '*';
    if (discard) ++p;
    ++p;
    while (is_space(*s)) ++s;
    if (*p == 'd') {
      bool negative = *s == '-';
      const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
      if (!is_digit(*digits)) return stored;
      std::uint32_t value = 0;
      for (s = digits; is_digit(*s); ++s) value = value * 10 + static_cast<std::uint32_t>(*s - '0');
      numbers[next_number++] = static_cast<std::int32_t>(negative ? 0u - value : value);
    } else {  // 's'
      if (*s == '\0') return stored;
      std::size_t n = 0;
      for (; *s != '\0' && !is_space(*s); ++s)
        if (!discard && n + 1 < kWordSize) word[n++] = *s;
      if (discard) continue;
      word[n] = '\0';
    }
    ++stored;
  }
  return stored;
}

bool same_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// A name that is none of the twelve, a full month name included, is January.
std::int32_t month_from_name(const char* name) {
  for (int i = 0; i < 12; ++i)
    if (same_nocase(name, MONTH_NAMES[i])) return i + 1;
  return 1;
}

}  // namespace

DosStamp pack_stamp(const platform::LocalTime& t) {
  return pack(t.day, t.month, t.year - 1980, t.hour, t.minute, t.second);
}

StampFields unpack_stamp(DosStamp s) {
  return {1980u + (s.date >> 9), (s.date >> 5) & 0x0Fu,
          s.date & 0x1Fu,        static_cast<unsigned>(s.time >> 11),
          (s.time >> 5) & 0x3Fu, (s.time & 0x1Fu) * 2};
}

DosStamp stamp_now() {
  return pack_stamp(platform::local_now());
}

void stamp_from_text(char* text, DosStamp* stamp) {
  if (text[0] == '\0') {
    platform::LocalTime t = platform::local_now();
    const char* month = (t.month >= 1 && t.month <= 12) ? MONTH_NAMES[t.month - 1] : MONTH_NAMES[0];
    auto two = [](int v) { return static_cast<unsigned>(v) % 100u; };
    std::snprintf(text, 20, "%02u %s %02u %02u:%02u:%02u", two(t.day), month, two(t.year),
                  two(t.hour), two(t.minute), two(t.second));
    *stamp = DEFAULT_STAMP;
    return;
  }

  // The text holds at most 19 characters; never look past its 20 bytes.
  char copy[21] = {};
  std::memcpy(copy, text, strnlen(text, 20));

  struct Form {
    const char* pattern;
    int fields;
    bool has_seconds;
    bool month_by_name;
  };
  static constexpr Form kForms[] = {
      {"%d %s %d %d:%d:%d", 6, true, true},
      {"%d %s %d %d:%d", 5, false, true},
      {"%*s %d %s %d %d:%d", 5, false, true},
      {"%d/%d/%d %d:%d:%d", 6, true, false},
  };
  for (const Form& form : kForms) {
    std::int32_t n[6] = {};
    char word[kWordSize] = {};
    if (scan(copy, form.pattern, n, word) != form.fields) continue;
    std::int32_t day, month, year, hour, minute, second = 0;
    if (form.month_by_name) {
      day = n[0];
      month = month_from_name(word);
      year = n[1];
      hour = n[2];
      minute = n[3];
      if (form.has_seconds) second = n[4];
    } else {
      month = n[0];
      day = n[1];
      year = n[2];
      hour = n[3];
      minute = n[4];
      second = n[5];
    }
    *stamp = pack(day, month, static_cast<std::int32_t>(static_cast<std::uint32_t>(year) - 80u),
                  hour, minute, second);
    return;
  }
  *stamp = DEFAULT_STAMP;
}

}  // namespace msgbase
