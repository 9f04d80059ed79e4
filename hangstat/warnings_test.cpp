// The template substitution, the user name and the area as handed to the
// poster.
#include "hangstat/warnings.h"

#include <gtest/gtest.h>

namespace hangstat {
namespace {

// Checks the plain text functions that make up what the poster is given, calling them directly
// with literal strings; no message is posted. The tables pair an input with its expected output,
// and the cases lean on the edges: marks that touch, a name at the length limit, bytes on both
// sides of 0x20, and paths with a drive or root.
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

TEST(PosterName, AtMostTheBytesThePosterKeepsSoNoNameRunsIntoALineOfItsOwn) {
  EXPECT_EQ(PosterName("Ann Lee"), "Ann Lee");
  const std::string forged = std::string(507, 'x') + "FROM Forged";
  EXPECT_EQ(PosterName(forged), std::string(36, 'x'));
  EXPECT_EQ(PosterName(std::string(36, 'y') + "z"), std::string(36, 'y'));
}

TEST(HasControlBytes, AnyByteBelowBlankAndNothingElse) {
  EXPECT_TRUE(HasControlBytes("Ann\x01Lee"));
  EXPECT_TRUE(HasControlBytes("Eve\r\nDIR C:\\X"));
  // The explicit length 7 keeps the bytes after the NUL; a plain literal would stop at "Nul",
  // which has no control byte.
  EXPECT_TRUE(HasControlBytes(std::string("Nul\0End", 7)));
  EXPECT_TRUE(HasControlBytes("Tab\tName"));
  // 0x80 and 0xff are negative where char is signed and would count as below 0x20 without the
  // cast.
  EXPECT_FALSE(HasControlBytes("[Bob] \x7f\x80\xff"));
  EXPECT_FALSE(HasControlBytes(""));
}

// The poster runs in the board directory, so the area is handed on exactly
// as MSGPATH names it, whatever its form.
TEST(PosterConfigLines, TheAreaAsMsgpathNamesIt) {
  Settings s;
  s.address = "1:234/56";
  TallyRow row;
  row.name = "Ann Lee";
  for (const char* msgPath : {"MAIL\\NETMAIL", "NETMAIL", "\\BBS\\NETMAIL", "C:\\BBS\\NET", "C:NET",
                              "..\\NET", "/bbs/netmail"}) {
    s.msgPath = msgPath;
    EXPECT_EQ(PosterConfigLines(s, row, "Carrier Drops"),
              (std::vector<std::string>{"SYSTEM 1:234/56", "FROM HANGSTAT", "TO Ann Lee",
                                        "SUBJECT Carrier Drops", std::string("DIR ") + msgPath,
                                        "Origin HangStat  Version 3.00", "PRIVATE",
                                        "MSGTYPE SQUISH", "CONTENTS MSGTMP$$.$"}))
        << msgPath;
  }
}

}  // namespace
}  // namespace hangstat
