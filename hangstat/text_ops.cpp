// Small text operations shared by the watch program's readers.
#include "hangstat/text_ops.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace hangstat {

namespace {

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  std::size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return text.substr(0, n);
}

double ParseNumber(std::string_view text) {
  text = TrimLeft(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent counts only when digits follow it.
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  // Up to 19 plain digits fit a 64-bit integer exactly, and its conversion
  // rounds to nearest as strtod does, so the common count skips the copy.
  if (i - start == digits && digits <= 19) {
    std::uint64_t whole = 0;
    for (std::size_t k = start; k < i; ++k) whole = whole * 10 + static_cast<unsigned>(text[k] - '0');
    const double value = static_cast<double>(whole);
    return negative ? -value : value;
  }
  // The extent is a plain decimal by now, so strtod sees nothing it would
  // read differently (no hex, no "inf"); overflow gives HUGE_VAL, underflow 0.
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  return negative ? -value : value;
}

std::string FormatCount(float count) {
  if (!std::isfinite(count)) count = count > 0 ? FLT_MAX : (count < 0 ? -FLT_MAX : 0.0f);
  double whole = std::nearbyint(static_cast<double>(count));
  if (whole == 0) whole = 0;  // no "-0"
  // A whole value below 2^63 converts exactly, so its digits are the ones
  // "%.0f" prints; only the overflowing fields need the float formatter.
  if (std::fabs(whole) < 9223372036854775808.0) {
    const auto value = static_cast<std::int64_t>(whole);
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    do {
      *--at = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    return std::string(at, end);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", whole);
  return buf;
}

std::string CleanName(std::string_view cut) {
  std::string name;
  name.reserve(cut.size());
  for (char c : cut) {
    if (c != '"') name += c;
  }
  return std::string(Trim(name));
}

std::string_view Cut(std::string_view line, long start, long length) {
  if (start < 1 || length < 1 || static_cast<std::size_t>(start) > line.size()) return {};
  return line.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length));
}

long Position(std::string_view line, std::string_view marker) {
  std::size_t at = line.find(marker);
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

}  // namespace hangstat
