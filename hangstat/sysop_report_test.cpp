// The BBS-name margins, the heading column and the report date.
#include "hangstat/sysop_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "hangstat/reports.h"
#include "testsupport/testsupport.h"

namespace hangstat {
namespace {

// Checks the report's layout arithmetic through its small helper functions, then writes a whole
// report into a temporary directory and measures every line of it. The rounding cases matter to
// the second part, because the margins must fill the frame exactly.
TEST(BbsNameMargins, HalvesGoToTheEvenNeighbourAndFillTheLine) {
  struct Case {
    std::size_t length;
    int left, right, column;
  };
  const Case cases[] = {
      {10, 35, 32, 33}, {11, 34, 32, 32}, {13, 34, 30, 32}, {1, 40, 36, 38},
      {0, 40, 37, 38},  {9, 36, 32, 34},  {74, 3, 0, 1},
  };
  for (const Case& c : cases) {
    const Margins m = BbsNameMargins(c.length);
    EXPECT_EQ(m.left, c.left) << c.length;
    EXPECT_EQ(m.right, c.right) << c.length;
    // 77 is the width between the bars. For length 11 the halves 34.5 and 31.5 round to 34 and 32,
    // and 34 + 32 + 11 = 77.
    EXPECT_EQ(m.left + m.right + static_cast<int>(c.length), 77) << c.length;
    EXPECT_EQ(HeadingColumn(c.length), c.column) << c.length;
  }
}

TEST(ReportDate, MonthDayYearWithLeadingZeros) {
  platform::LocalTime when;
  when.year = 1993;
  when.month = 1;
  when.day = 5;
  EXPECT_EQ(ReportDate(when), "01-05-1993");
  when.year = 2031;
  when.month = 12;
  when.day = 31;
  EXPECT_EQ(ReportDate(when), "12-31-2031");
}

TEST(WriteSysopReport, OverlongNamesAreCutSoThatEveryLineKeepsItsWidth) {
  testsupport::TempDir dir;
  hangstat::Run run;
  run.settings.reportPath = dir.path() + "/";
  run.settings.quietMode = true;
  // 78 characters, four over the limit of 74, so only "CUT " survives of the tail.
  run.settings.bbsName = std::string(70, 'B') + "CUT AWAY";
  TallyRow row;
  row.name = std::string(45, 'U');
  row.drops = 3;
  row.timeouts = 1;
  run.tally.push_back(row);
  WriteSysopReport(run);

  std::istringstream report(testsupport::read_file(dir.file("SYSOP.RPT")));
  std::string line;
  int lines = 0;
  while (std::getline(report, line)) {
    ++lines;
    ASSERT_EQ(line.size(), 80u) << "line " << lines << ": " << line;  // 79 and the CR
    if (lines == 4) {
      EXPECT_EQ(line, "\xB3   " + std::string(70, 'B') + "CUT \xB3\r");
    }
    if (line.find('U') == 1) {
      EXPECT_EQ(line.substr(1, 40), std::string(39, 'U') + " ");
    }
  }
  // Six heading lines, three for the ranked table, four for the part II heading and three for its
  // rows and borders.
  EXPECT_EQ(lines, 16);
}

}  // namespace
}  // namespace hangstat
