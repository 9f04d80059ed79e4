// Tests of the number reading and writing shared by the settings and the
// statistics file.
#include "hangstat/text_ops.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace hangstat {
namespace {

// The formatter and reader as they were before their integer paths: every
// result must stay the same.
std::string ReferenceFormat(float count) {
  // Both comparisons are false for NaN, so it becomes 0, while an infinity is clamped to the
  // largest finite float of its sign. That value has 39 digits, so buf holds it with room to
  // spare.
  if (!std::isfinite(count)) count = count > 0 ? FLT_MAX : (count < 0 ? -FLT_MAX : 0.0f);
  // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 1.5 gives 2.
  double whole = std::nearbyint(static_cast<double>(count));
  // -0.5 rounds to -0, which compares equal to 0 and is replaced here; otherwise "%.0f" would
  // print "-0".
  if (whole == 0) whole = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", whole);
  return buf;
}

// Sends each number it finds through strtod, whatever its length, so it can check the integer
// shortcut ParseNumber takes for up to 19 plain digits.
double ReferenceParse(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text = text.substr(i);
  i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;
  // Counts digits on both sides of the point, so ".5" and "4." are numbers but "." alone is not.
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    // j looks ahead and i moves only once a digit is found, so "2E+" still ends after the 2.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && digit(text[j])) {
      while (j < text.size() && digit(text[j])) ++j;
      i = j;
    }
  }
  // The copy gives strtod a terminated string that stops where the scan did: for "0x10" it sees
  // just "0", never a hex number.
  const std::string number(text.substr(start, i - start));
  const double value = std::strtod(number.c_str(), nullptr);
  // The sign is put back last, so "-0" gives -0, which SameDouble tells from 0.
  return negative ? -value : value;
}

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;  // tells -0 from 0
}

TEST(ParseNumber, TakesTheNumberAtTheStart) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"3", 3},   {"  12 drops", 12},  {"-2", -2},     {"+7", 7}, {"2.5", 2.5}, {".5", 0.5},
      {"4.", 4},  {"1E3", 1000},       {"1e-2", 0.01}, {"2E", 2}, {"2E+", 2},   {"3,4", 3},
      {"", 0},    {"x5", 0},           {"-", 0},       {".", 0},  {"0x10", 0},  {"inf", 0},
      {"nan", 0}, {"1E999", HUGE_VAL}, {"1E-999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(FormatCount, WritesWholeDigitsOnly) {
  const struct {
    float count;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0f, "0"},
      {7, "7"},
      {9999999, "9999999"},
      {10000000, "10000000"},       // where a short float form would turn to exponent
      {123456789.0f, "123456792"},  // the float's own value, digit for digit
      {1e20f, "100000002004087734272"},
      {2.6f, "3"},
      {-3, "-3"},
      {HUGE_VALF, "340282346638528859811704183484516925440"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatCount(c.count), c.text) << c.count;
}

TEST(FormatCount, MatchesTheFloatFormatterAtEveryEdge) {
  std::vector<float> edges = {0.0f, -0.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 0.49999997f,
                              8388607.5f, 8388608.0f, 16777216.0f, 16777217.0f, 1e15f, 1e18f,
                              9.2233715e18f, -9.2233715e18f, 9.223372e18f, 1e19f, 1.8446744e19f,
                              FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, HUGE_VALF, -HUGE_VALF,
                              std::nanf("")};
  // 2^127 is the highest power of two a float holds. The neighbours of each power straddle 2^63,
  // where FormatCount changes from its own digit loop to snprintf.
  for (int e = 0; e < 128; ++e) {
    const float p = std::ldexp(1.0f, e);
    for (float f : {p, std::nextafter(p, 0.0f), std::nextafter(p, HUGE_VALF)})
      edges.insert(edges.end(), {f, -f});
  }
  for (float f : edges) EXPECT_EQ(FormatCount(f), ReferenceFormat(f)) << f;
  // The fixed seed repeats the same values on each run. Raw bit patterns also reach NaNs,
  // infinities and subnormals.
  std::mt19937 random(2020);
  for (int n = 0; n < 200000; ++n) {
    std::uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    ASSERT_EQ(FormatCount(f), ReferenceFormat(f)) << bits;
  }
}

TEST(ParseNumber, MatchesTheDecimalReaderOnAnyText) {
  // 9007199254740993 is 2^53 + 1, a tie that must round to even. Nineteen nines still take the
  // integer path; twenty digits go to strtod, even where they would fit 64 bits.
  const char* fixed[] = {"0", "-0", "+0", "00000000000000000000123", "9007199254740993",
                         "18446744073709551615", "18446744073709551616", "9999999999999999999",
                         "99999999999999999999", "12345678901234567890123", "-9223372036854775809",
                         "  42\r", "7,8", "1.", "1e", "1e+", "-1e-400"};
  for (const char* t : fixed) EXPECT_TRUE(SameDouble(ParseNumber(t), ReferenceParse(t))) << t;
  // Texts made mostly of digits, with now and then a sign, a point, an
  // exponent or a blank, at every length up to 30.
  static constexpr char kAlphabet[] = "0123456789012345678901234567890123456789+-.eE ,x";
  std::mt19937 random(2020);
  for (int n = 0; n < 200000; ++n) {
    std::string text(random() % 31, ' ');
    // The -1 keeps the array's terminating NUL out of the draw.
    for (char& c : text) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
    ASSERT_TRUE(SameDouble(ParseNumber(text), ReferenceParse(text))) << '"' << text << '"';
  }
}

TEST(CleanName, DropsQuotesAndBlanks) {
  EXPECT_EQ(CleanName("  Ann \"Ace\" Lee "), "Ann Ace Lee");
  // Dropping the quote leaves two blanks, which the trim then removes.
  EXPECT_EQ(CleanName(" \" "), "");
}

}  // namespace
}  // namespace hangstat
