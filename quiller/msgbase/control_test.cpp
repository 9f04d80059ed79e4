// Control strings: taking the kludge block off a text, finding and removing
// lines, the address lines, and the way back to stored kludge lines.
#include "quiller/msgbase/control.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "quiller/msgbase/msgbase.h"

namespace msgbase {
namespace {

using Owned = std::unique_ptr<char[]>;

std::string take(char* s) {
  Owned owned(s);
  return s == nullptr ? std::string("<null>") : std::string(s);
}

TEST(ExtractControl, TakesKludgeBlockAndReportsWhereTextStarts) {
  const std::string text = "\001MSGID: 1:2/3 1a2b3c4d\r\001PID: X\rHello";
  const char* after = nullptr;
  std::uint32_t remaining = 100;
  EXPECT_EQ(take(extract_control(text.c_str(), &after, &remaining)),
            "\001MSGID: 1:2/3 1a2b3c4d\001PID: X");
  EXPECT_STREQ(after, "Hello");
  EXPECT_EQ(remaining, 100u - 31u);
}

TEST(ExtractControl, CasesOfTheBlock) {
  struct Case {
    std::string text, control, after;
  } cases[] = {
      // Blank lines (CR, LF, soft CR) in front of the kludges are skipped.
      {"\r\n\x8D\r\001PID: X\r\nBody", "\001PID: X", "Body"},
      // The area tag line carries no 0x01 but belongs to the block.
      {"AREA:ECHOTAG\r\001MSGID: 1:2/3 1\rBody", "\001AREA:ECHOTAG\001MSGID: 1:2/3 1", "Body"},
      // No kludges: empty string, the position past the leading line ends.
      {"\r\r\nJust text\r", "", "Just text\r"},
      {"", "", ""},
      // The area tag is only recognised in exact case.
      {"area:ECHOTAG\rBody", "", "area:ECHOTAG\rBody"},
      // A text made of kludges only.
      {"\001FLAGS DIR\r", "\001FLAGS DIR", ""},
  };
  for (const Case& c : cases) {
    const char* after = nullptr;
    EXPECT_EQ(take(extract_control(c.text.c_str(), &after, nullptr)), c.control) << c.text;
    EXPECT_EQ(std::string(after), c.after) << c.text;
  }
}

TEST(ExtractControl, BoundedFormNeverReadsPastItsLength) {
  // The kludge line runs to the end of the bytes given, with no terminator.
  const char bytes[] = {'\001', 'P', 'I', 'D', ':', ' ', 'X', 'Y', 'Z'};
  std::size_t block = 0;
  EXPECT_EQ(take(extract_control_bounded(bytes, 7, &block)), "\001PID: X");
  EXPECT_EQ(block, 7u);
}

TEST(ControlToKludgeLines, AddsOneCrPerLineAndDropsTheAreaTagMark) {
  EXPECT_EQ(take(control_to_kludge_lines("\001AREA:ECHOTAG\001MSGID: 1:2/3 1")),
            "AREA:ECHOTAG\r\001MSGID: 1:2/3 1\r");
  // A line that already ends in CR gets a second one: an empty line follows.
  EXPECT_EQ(take(control_to_kludge_lines("\001PID: X\r")), "\001PID: X\r\r");
  EXPECT_EQ(take(control_to_kludge_lines("")), "");
  EXPECT_EQ(take(control_to_kludge_lines("no mark")), "");
}

TEST(ControlToKludgeLines, RoundTripsAnExtractedBlock) {
  const std::string text = "AREA:ECHOTAG\r\001MSGID: 1:2/3 1\r\001PID: Q\r";
  std::string control = take(extract_control(text.c_str(), nullptr, nullptr));
  EXPECT_EQ(take(control_to_kludge_lines(control.c_str())), text);
}

TEST(FindControlLine, OnlyTheFirstOccurrenceCounts) {
  EXPECT_EQ(take(find_control_line("\001MSGID: 1\001PID: X", "PID")), "PID: X");
  EXPECT_EQ(take(find_control_line("\001MSGID: 1\001PID: X", "MSGID")), "MSGID: 1");
  // "INTL" first appears inside another line, so the later INTL line is not found.
  EXPECT_EQ(take(find_control_line("\001PATH INTL\001INTL 1:2/3 4:5/6", "INTL")), "<null>");
  EXPECT_EQ(take(find_control_line("PID: X", "PID")), "<null>");
  EXPECT_EQ(take(find_control_line(nullptr, "PID")), "<null>");
  EXPECT_EQ(take(find_control_line("\001MSGID: 1", "TOPT")), "<null>");
}

TEST(RemoveControlLines, RemovesEveryLineStartingWithTheName) {
  struct Case {
    std::string control, name, result;
  } cases[] = {
      {"\001INTL 1:2/3 4:5/6\001MSGID: 1\001INTL x", "INTL", "\001MSGID: 1"},
      {"\001PID: X", "PID", ""},
      // A longer name with the same start goes too.
      {"\001PIDX 1\001MSGID: 1\001PID: X", "PID", "\001MSGID: 1"},
      {"\001MSGID: 1 PID", "PID", "\001MSGID: 1 PID"},
  };
  for (Case& c : cases) {
    remove_control_lines(c.control.data(), c.name.c_str());
    EXPECT_EQ(std::string(c.control.c_str()), c.result) << c.name;
  }
}

// INTL, FMPT and TOPT lines are taken into the addresses and removed when
// they agree with them; a disagreeing INTL stays and changes nothing.
TEST(AbsorbAddressLines, LinesThatAgreeAreTakenInAndRemoved) {
  struct Case {
    const char* what;
    std::string control;
    NetAddress orig, dest;  // before
    std::string left;
    NetAddress wantOrig, wantDest;
  } cases[] = {
      {"agreeing INTL gives the zones, FMPT and TOPT the points",
       "\001INTL 3:100/200 2:250/12\001MSGID: 1\001FMPT 7\001TOPT 9",
       {1, 250, 12, 0},
       {1, 100, 200, 0},
       "\001MSGID: 1",
       {2, 250, 12, 7},
       {3, 100, 200, 9}},
      {"a disagreeing INTL is kept and the zones stay",
       "\001INTL 3:100/201 2:250/12\001MSGID: 1",
       {1, 250, 12, 0},
       {1, 100, 200, 0},
       "\001INTL 3:100/201 2:250/12\001MSGID: 1",
       {1, 250, 12, 0},
       {1, 100, 200, 0}},
      // Both addresses still agree with themselves, so the lines go.
      {"an INTL without its addresses is harmless",
       "\001INTL\001INTL",
       {1, 2, 3, 0},
       {1, 2, 3, 0},
       "",
       {1, 2, 3, 0},
       {1, 2, 3, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    absorb_address_lines(c.control.data(), &c.orig, &c.dest);
    EXPECT_EQ(std::string(c.control.c_str()), c.left);
    for (auto [got, want] : {std::pair{c.orig, c.wantOrig}, std::pair{c.dest, c.wantDest}}) {
      EXPECT_EQ(got.zone, want.zone);
      EXPECT_EQ(got.net, want.net);
      EXPECT_EQ(got.node, want.node);
      EXPECT_EQ(got.point, want.point);
    }
  }
}

TEST(ControlHelpers, CountAndBlank) {
  EXPECT_EQ(count_control_lines("\001A\001B\001"), 3u);
  EXPECT_EQ(count_control_lines(""), 0u);
  std::string s = "a\001b\tc\037d\x7F";
  EXPECT_EQ(std::string(blank_controls(s.data())), "a b c d\x7F");
}

}  // namespace
}  // namespace msgbase
