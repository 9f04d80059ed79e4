// Finding, reading and writing the run counter in the program file.
#include "hsmigrat/run_counter.h"

#include <cmath>

namespace hsmigrat {

namespace {

// The counter as stored data. It is volatile and read at run time so that
// it stays in the program file as written here; the search key is built from
// it so that no second copy of the marker text exists in the file.
volatile char runCountMarker[] = ">>>#$#$#$";

std::string MarkerLead() {
  std::string lead;
  for (int i = 0; i < 3; ++i) lead += runCountMarker[i];
  return lead;
}

std::string ShippedField() {
  std::string field;
  for (int i = 0; i < 3; ++i) field += "#$";
  return field;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A count as written after an upgrade: digits, blanks, a sign or a point,
// with at least one digit.
bool LooksLikeWrittenCount(std::string_view field) {
  bool digit = false;
  for (char c : field) {
    if (IsDigit(c))
      digit = true;
    else if (c != ' ' && c != '-' && c != '+' && c != '.')
      return false;
  }
  return digit;
}

}  // namespace

RunCountField FindRunCount(std::string_view programBytes) {
  const std::string lead = MarkerLead();
  const std::string shipped = ShippedField();
  const std::size_t markerSize = lead.size() + kRunCountWidth;
  for (std::size_t pos = programBytes.find(lead);
       pos != std::string_view::npos && pos + markerSize <= programBytes.size();
       pos = programBytes.find(lead, pos + 1)) {
    std::string_view field = programBytes.substr(pos + lead.size(), kRunCountWidth);
    if (field == shipped || LooksLikeWrittenCount(field))
      return RunCountField{true, pos + lead.size(), CountOfField(field)};
  }
  return {};
}

long CountOfField(std::string_view field) {
  std::string text;
  for (char c : field)
    if (c != ' ' && c != '\t' && c != '\n') text += c;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10)
      value += (text[i] - '0') * scale;
  }
  return std::lround(negative ? -value : value);
}

std::string FieldOfCount(long count) {
  std::string printed = (count < 0 ? "-" : " ") + std::to_string(count < 0 ? -count : count);
  if (printed.size() >= kRunCountWidth) return printed.substr(0, kRunCountWidth);
  return std::string(kRunCountWidth - printed.size(), '0') + printed;
}

}  // namespace hsmigrat
