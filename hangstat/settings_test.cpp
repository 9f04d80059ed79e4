// Tests of the HANGSTAT.CFG reader.
#include "hangstat/settings.h"

#include <gtest/gtest.h>

#include <functional>

#include "hangstat/tests/board.h"

namespace hangstat {
namespace {

// One row of the keyword table: the lines go to ApplySettingsLine in order, and `check` sees the
// settings only after FinishSettings has run, so it states end results, defaults and switched-off
// warnings included.
struct LineCase {
  const char* what;
  std::vector<std::string_view> lines;
  std::function<void(const Settings&)> check;
};

// Feeds lines straight to the parser, with no file involved. What ReadSettings adds around it
// (comment lines, empty lines, logs named twice) is therefore out of reach of these rows and needs
// a test with a board.
TEST(ReadSettings, KeywordLines) {
  using V = std::vector<std::string>;
  const LineCase cases[] = {
      {"sysop name keeps its case, value after five characters",
       {"sysop John Smith", "SYSOP=Joe"},
       [](const Settings& s) {
         // The name is cut from the line as read, before upper-casing, which is why its case
         // survives. The cut is a fixed five characters, so an equals sign stays in the name.
         EXPECT_EQ(s.sysopNames, (V{"John Smith", "=Joe"}));
       }},
      {"no sysop line gives the program's name",
       {},
       [](const Settings& s) { EXPECT_EQ(s.sysopNames, V{"HANGSTAT"}); }},
      {"an empty first sysop name is replaced",
       {"SYSOP", "SYSOP Bob"},
       [](const Settings& s) {
         // Only the front entry gets the default.
         EXPECT_EQ(s.sysopNames, (V{"HANGSTAT", "Bob"}));
       }},
      {"a sixth sysop line is ignored",
       {"SYSOP A", "SYSOP B", "SYSOP C", "SYSOP D", "SYSOP E", "SYSOP F"},
       [](const Settings& s) {
         // The extra line is dropped without an unknown-line message, as it still holds the
         // keyword.
         EXPECT_EQ(s.sysopNames, (V{"A", "B", "C", "D", "E"}));
       }},
      {"values are upper case and cut from the start of the line",
       {"BBSNAME   My Board", "  MAXLOG c:\\max\\max.log"},
       [](const Settings& s) {
         EXPECT_EQ(s.bbsName, "MY BOARD");
         // The cut counts from the line start, so the indent eats into the value.
         EXPECT_EQ(s.bbsLogs, V{"G C:\\MAX\\MAX.LOG"});
       }},
      {"a keyword line shorter than its cut has an empty value",
       {"BBSNAME", "HEADERFILE", "RPTCOLOUR"},
       [](const Settings& s) {
         // BBSNAME has 7 characters and its cut is 8, so nothing is left to take; the same goes
         // for the other two.
         EXPECT_EQ(s.bbsName, "");
         EXPECT_EQ(s.headerFile, "");
         EXPECT_EQ(s.TitleColour, "");
       }},
      {"report type: MEC wins when both are named",
       {"REPORT TYPE ASC MEC"},
       [](const Settings& s) { EXPECT_EQ(s.reportType, ReportType::kMec); }},
      {"report type stays ASC for other text",
       {"REPORT TYPE TEXT"},
       [](const Settings& s) { EXPECT_EQ(s.reportType, ReportType::kAsc); }},
      {"paths end in a backslash; a blank path is the root",
       {"REPORT PATH C:\\RPT", "MECPATH D:\\BULL\\"},
       [](const Settings& s) {
         EXPECT_EQ(s.reportPath, "C:\\RPT\\");
         EXPECT_EQ(s.mecPath, "D:\\BULL\\");
       }},
      {"a blank report path is the root",
       {"REPORT PATH    "},
       [](const Settings& s) { EXPECT_EQ(s.reportPath, "\\"); }},
      {"flags",
       {"makemec", "QuietMode please"},
       [](const Settings& s) {
         EXPECT_TRUE(s.makeMec);
         EXPECT_TRUE(s.quietMode);
       }},
      {"the first keyword in table order decides, also inside a value",
       {"MECPATH C:\\MAXLOG\\"},
       [](const Settings& s) {
         // MAXLOG is tested before MECPATH, so the line becomes a log. Both cuts are 7 characters,
         // which leaves the whole path as the log's name.
         EXPECT_EQ(s.mecPath, "");
         EXPECT_EQ(s.bbsLogs, V{"C:\\MAXLOG\\"});
       }},
      {"sort order", {"SORTBY name"}, [](const Settings& s) { EXPECT_EQ(s.sortBy, "NAME"); }},
      {"an unknown sort order leaves the previous one",
       {"SORTBY NUMBER", "SORTBY RANDOM"},
       [](const Settings& s) { EXPECT_EQ(s.sortBy, "NUMBER"); }},
      {"NONE switches sorting off",
       {"SORTBY NAME", "SORTBY NONE"},
       [](const Settings& s) { EXPECT_EQ(s.sortBy, ""); }},
      {"thresholds need an address and their template",
       {"ADDRESS 1:2/3", "CDTHRESHOLD 3", "CDCONTENT CD.TXT", "TOTHRESHOLD 2.5E1",
        "TOCONTENT TO.TXT", "LZTHRESHOLD 4"},
       [](const Settings& s) {
         EXPECT_EQ(s.address, "1:2/3");
         EXPECT_EQ(s.cdThreshold, 3);
         EXPECT_EQ(s.cdContent, "CD.TXT");
         EXPECT_EQ(s.toThreshold, 25);
         EXPECT_EQ(s.lzThreshold, 0);  // no LZCONTENT
       }},
      {"no address switches every warning off",
       {"CDTHRESHOLD 3", "CDCONTENT CD.TXT", "TOTHRESHOLD 2", "TOCONTENT TO.TXT"},
       [](const Settings& s) {
         // Both templates are given here, so the zeros come from the missing address alone.
         EXPECT_EQ(s.cdThreshold, 0);
         EXPECT_EQ(s.toThreshold, 0);
       }},
      {"a threshold that is not a number is 0",
       {"ADDRESS 1:2/3", "TOTHRESHOLD x5", "TOCONTENT T", "LZTHRESHOLD -2", "LZCONTENT L"},
       [](const Settings& s) {
         EXPECT_EQ(s.toThreshold, 0);
         // A negative number is kept: FinishSettings looks only at the address and the template,
         // not at the sign.
         EXPECT_EQ(s.lzThreshold, -2);
       }},
      {"at most eight logs of each kind",
       {"MAXLOG 1", "MAXLOG 2", "MAXLOG 3", "MAXLOG 4", "MAXLOG 5", "MAXLOG 6", "MAXLOG 7",
        "MAXLOG 8", "MAXLOG 9", "BLUEWAVE", "BLUEWAVE B"},
       [](const Settings& s) {
         EXPECT_EQ(s.bbsLogs, (V{"1", "2", "3", "4", "5", "6", "7", "8"}));
         // A bare BLUEWAVE still takes one of the places, with an empty name.
         EXPECT_EQ(s.doorLogs, (V{"", "B"}));
       }},
      {"colour pairs",
       {"RPTCOLOUR 15,1,11,1,14,4,16,2,15,0"},
       [](const Settings& s) {
         // Numbers count from 1: 15 picks [yellow] and 1 picks [black]. The join drops the closing
         // bracket of the first tag and the opening one of the second.
         EXPECT_EQ(s.TitleColour, "[yellow on black]");
         EXPECT_EQ(s.FrameColour, "[lightgreen on black]");
         EXPECT_EQ(s.BbsNameColour, "[lightmagenta on cyan]");
         EXPECT_EQ(s.NameColour, "[white on blue]");
         // 0 is no colour: the background repeats the current tag.
         EXPECT_EQ(s.CountColour, "[yellow on yellow]");
       }},
      {"a background of 9 or more is not taken",
       {"RPTCOLOUR 16,12"},
       [](const Settings& s) {
         // 12 does become the current tag, but only backgrounds below 9 are joined to a slot.
         EXPECT_EQ(s.TitleColour, "[white]");
         EXPECT_EQ(s.FrameColour, "");
       }},
      {"a background with no colour before it makes no tag",
       {"RPTCOLOUR 0,0,0,2,14,0"},
       [](const Settings& s) {
         EXPECT_EQ(s.TitleColour, "");
         // The 2 finds an empty slot and is not joined; it only makes [blue] the current tag,
         // which 14 then replaces.
         EXPECT_EQ(s.FrameColour, "");
         EXPECT_EQ(s.BbsNameColour, "[lightmagenta on lightmagenta]");
       }},
      {"a second colour line starts again at the first slot",
       {"RPTCOLOUR 15,1,11,1", "RPTCOLOUR 16,2"},
       [](const Settings& s) {
         EXPECT_EQ(s.TitleColour, "[white on blue]");
         // The second line ends after two items, so this slot keeps what the first line gave it.
         EXPECT_EQ(s.FrameColour, "[lightgreen on black]");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s;
    for (auto line : c.lines) ApplySettingsLine(s, line);
    // Has to follow the last line: a threshold may stand before its template or the address, and
    // would be zeroed if this ran sooner.
    FinishSettings(s);
    c.check(s);
  }
}

TEST(ReadSettings, ReadsTheFileSkippingCommentsAndEmptyLines) {
  testing::ScratchBoard board;
  // Mixed line ends, a comment after a value, and more than 100 kept lines.
  std::string cfg = "SYSOP Ann\r\nMAXLOG A.LOG ; old\r\n\r\nBBSNAME Mine\nMAXLOG B.LOG\r";
  for (int i = 0; i < 120; ++i) cfg += "QUIETMODE\r\n";
  // Comes after 120 repeated lines, so C.LOG in the result shows that reading went on to the end.
  // A.LOG must be absent, since a semicolon anywhere drops the whole line.
  cfg += "MAXLOG C.LOG\r\n";
  board.write("hangstat.cfg", cfg);
  hangstat::Run run;
  ASSERT_TRUE(ReadSettings(run));
  EXPECT_EQ(run.settings.sysopNames, std::vector<std::string>{"Ann"});
  EXPECT_EQ(run.settings.bbsName, "MINE");
  EXPECT_EQ(run.settings.bbsLogs, (std::vector<std::string>{"B.LOG", "C.LOG"}));
}

TEST(ReadSettings, ByteOrderMarkBeforeTheFirstLineIsSkipped) {
  testing::ScratchBoard board;
  // With the mark left on, SYSOP would still be found, but the cut of five would take the mark's
  // three bytes and "SY", leaving "SOP Joe Sysop". The letter after \xBF must not be a hex digit,
  // or it would join the escape.
  board.write("HANGSTAT.CFG", "\xEF\xBB\xBFSYSOP Joe Sysop\r\nMAXLOG A.LOG\r\n");
  hangstat::Run run;
  ASSERT_TRUE(ReadSettings(run));
  EXPECT_EQ(run.settings.sysopNames, std::vector<std::string>{"Joe Sysop"});
  EXPECT_EQ(run.settings.bbsLogs, std::vector<std::string>{"A.LOG"});
}

TEST(ReadSettings, MissingFileEndsTheRun) {
  testing::ScratchBoard board;
  hangstat::Run run;
  // No configuration is written to the board, so ReadSettings returns before it applies a line or
  // a default.
  EXPECT_FALSE(ReadSettings(run));
}

}  // namespace
}  // namespace hangstat
