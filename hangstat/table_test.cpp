// Number and name fields, and the ranked carrier-drop table as written.
#include "hangstat/table.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/testsupport.h"

namespace hangstat {
namespace {

using testsupport::dos_lines;

// The width counts the leading blank: 7 in width 38 gives one blank, one digit and 36 blanks.
// Digits are never cut, so 12345678 in width 8 comes out 9 characters long, and a fraction is
// rounded, 2.75 to 3.
TEST(NumberField, BlankDigitsThenBlanksAndWholeDigitsWhenTooWide) {
  struct Case {
    float count;
    int width;
    std::string field;
  };
  const Case cases[] = {
      {7, 38, " 7" + std::string(36, ' ')},
      {42, 38, " 42" + std::string(35, ' ')},
      {1234, 38, " 1234" + std::string(33, ' ')},
      {0, 16, " 0" + std::string(14, ' ')},
      {1234567, 8, " 1234567"},
      {12345678, 8, " 12345678"},
      {1e20f, 14, " 100000002004087734272"},
      {2.75f, 8, " 3      "},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberField(c.count, c.width), c.field) << c.count;
}

// The field is 39 characters wide: the five of "(Bob)" are followed by 34 blanks, and a
// 41-character name loses its last two.
TEST(NameField, BracketsShownAsParenthesesAndLongNamesCut) {
  EXPECT_EQ(NameField("[Bob]"), "(Bob)" + std::string(34, ' '));
  EXPECT_EQ(NameField("a]b[c"), "a)b(c" + std::string(34, ' '));
  const std::string exact(39, 'x');
  EXPECT_EQ(NameField(exact), exact);
  EXPECT_EQ(NameField(exact + "yz"), exact);
}

// The 77 line characters span the name field (39) and the count field (38), so a border is as wide
// as a row, 79 columns without the colour codes.
std::string Edge(const std::string& colour, char left, char right) {
  return colour + left + std::string(77, '\xC4') + right;
}

class RankedTable : public ::testing::Test {
 protected:
  std::string Write(FrameEdge start) {
    const std::string path = dir_.file("TABLE.TXT");
    auto out = platform::TextWriter::create(path);
    EXPECT_TRUE(out.ok());
    WriteRankedTable(run_, *out, start);
    // Closed before the read back, so that the comparison sees the finished file.
    EXPECT_TRUE(out->close().ok());
    return testsupport::read_file(path);
  }
  // Rows are listed in the order of these calls.
  void Add(const std::string& name, float drops, float timeouts = 0) {
    TallyRow row;
    row.name = name;
    row.drops = drops;
    row.timeouts = timeouts;
    run_.tally.push_back(row);
  }
  // Each test gets a new fixture, so neither the file nor the rows carry over.
  testsupport::TempDir dir_;
  hangstat::Run run_;
};

// The listed counts run 3, 1234, 7: the writer filters the rows but does not sort them.
TEST_F(RankedTable, ListsUsersWithDropsInTableOrderWithTheSlotColours) {
  run_.settings.sysopNames = {"HANGSTAT", "John Smith"};
  run_.settings.FrameColour = "[cyan]";
  run_.settings.NameColour = "[white on blue]";
  run_.settings.CountColour = "[yellow]";
  Add("Ann Lee", 3);
  Add("JOHN SMITH", 9);  // a sysop, whatever the case
  Add("", 4);            // the blank row
  Add("Tim Out", 0, 5);  // time-outs only
  Add("[Bob]", 1234);
  Add(std::string(39, 'N'), 7);

  // The frame colour is repeated at both bars, as the name and count colours come between them.
  const std::string bar = "[cyan]\xB3";
  EXPECT_EQ(Write(FrameEdge::kTop), dos_lines({
                                        Edge("[cyan]", '\xDA', '\xBF'),
                                        bar + "[white on blue]Ann Lee" + std::string(32, ' ') +
                                            "[yellow] 3" + std::string(36, ' ') + bar,
                                        bar + "[white on blue](Bob)" + std::string(34, ' ') +
                                            "[yellow] 1234" + std::string(33, ' ') + bar,
                                        bar + "[white on blue]" + std::string(39, 'N') +
                                            "[yellow] 7" + std::string(36, ' ') + bar,
                                        Edge("[cyan]", '\xC0', '\xD9'),
                                    }));
  // The parentheses belong to the output alone: a changed name in the tally would be saved and no
  // longer match the caller's.
  EXPECT_EQ(run_.tally[4].name, "[Bob]");
}

// One user is a sysop, the other has time-outs but no drops. The start edge changes only the first
// line, and an empty frame colour adds nothing before the border.
TEST_F(RankedTable, NoListedUserGivesTheFirstLineAndTheBottomBorder) {
  run_.settings.sysopNames = {"Sys Op"};
  Add("sys op", 5);
  Add("Quiet One", 0, 2);
  EXPECT_EQ(Write(FrameEdge::kSeparator),
            dos_lines({Edge("", '\xC3', '\xB4'), Edge("", '\xC0', '\xD9')}));
}

}  // namespace
}  // namespace hangstat
