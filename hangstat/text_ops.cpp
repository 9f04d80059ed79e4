// Small text operations shared by the watch program's readers.
#include "hangstat/text_ops.h"

#include <cfloat>
#include <cmath>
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
