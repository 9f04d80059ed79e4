// Tests of the number reading and writing shared by the settings and the
// statistics file.
#include "hangstat/text_ops.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hangstat {
namespace {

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

TEST(CleanName, DropsQuotesAndBlanks) {
  EXPECT_EQ(CleanName("  Ann \"Ace\" Lee "), "Ann Ace Lee");
  EXPECT_EQ(CleanName(" \" "), "");
}

}  // namespace
}  // namespace hangstat
