// The template substitution and the user name as handed to the poster.
#include "hangstat/warnings.h"

#include <gtest/gtest.h>

namespace hangstat {
namespace {

TEST(FillCount, EveryUpperCaseMarkReplacedInOneLeftToRightScan) {
  struct Case {
    const char* line;
    const char* filled;
  };
  const Case cases[] = {
      {"You have %N drops, %N in all.", "You have 7 drops, 7 in all."},
      {"lower %n stays", "lower %n stays"},
      {"no mark at all", "no mark at all"},
      {"", ""},
      {"%N", "7"},
      {"%%NN", "%7N"},
      {"%N%N%", "77%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillCount(c.line, "7"), c.filled) << c.line;
  // The count itself is never scanned again.
  EXPECT_EQ(FillCount("a%Nb", "%N"), "a%Nb");
}

TEST(PosterName, ControlBytesBecomeBlanksAndEverythingElseStays) {
  EXPECT_EQ(PosterName("Evil\r\nDIR C:\\OTHER\tX"), "Evil  DIR C:\\OTHER X");
  EXPECT_EQ(PosterName(std::string("A\x01\x1f\x7f\x80[B]")), "A  \x7f\x80[B]");
  EXPECT_EQ(PosterName(std::string("Nul\0End", 7)), "Nul End");
}

}  // namespace
}  // namespace hangstat
