// The header-file bulletin: its name, the copy of the header and the cases
// in which nothing is written.
#include "hangstat/bulletin.h"

#include <gtest/gtest.h>

#include <string>

#include "hangstat/reports.h"
#include "testsupport/testsupport.h"

namespace hangstat {
namespace {

using testsupport::dos_lines;

// The parts are joined as they stand, with no separator added. A dot in a folder name counts too,
// so C:\BBS.2\HDR.MEC gives HANGSTAT.2\HDR.MEC.
TEST(HeaderBulletinName, ExtensionFromTheFirstDotOrTheWholeValue) {
  struct Case {
    const char* mecPath;
    const char* headerFile;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\BBS\\MISC\\", "C:\\BBS\\HDR.BBS", "C:\\BBS\\MISC\\HANGSTAT.BBS"},
      {"", "HDR", "HANGSTATHDR"},
      {"", "C:\\BBS.2\\HDR.MEC", "HANGSTAT.2\\HDR.MEC"},
      {"OUT\\", "HDR.A.B", "OUT\\HANGSTAT.A.B"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.mecPath = c.mecPath;
    s.headerFile = c.headerFile;
    EXPECT_EQ(HeaderBulletinName(s), c.name) << c.headerFile;
  }
}

TEST(NoticeLines, TwentyOneLinesOf78VisibleColumns) {
  const auto lines = NoticeLines();
  ASSERT_EQ(lines.size(), 21u);
  for (const std::string& line : lines) {
    std::size_t visible = 0;
    bool inTag = false;
    for (char c : line) {
      // The flag is set before the count and cleared after it, so neither bracket is counted:
      // [red]Hi would give 2.
      if (c == '[') inTag = true;
      if (!inTag) ++visible;
      if (c == ']') inTag = false;
    }
    EXPECT_EQ(visible, 78u) << line;
  }
}

class HeaderBulletin : public ::testing::Test {
 protected:
  // The skip also keeps the test body from running. Under /tmp/a.b the bulletin would be named
  // HANGSTAT.b/HDR.BBS, not the HANGSTAT.BBS that Bulletin() reads.
  void SetUp() override {
    // The extension is taken from the first "." of the whole path.
    if (dir_.path().find('.') != std::string::npos) GTEST_SKIP() << "dot in " << dir_.path();
    run_.settings.headerFile = dir_.file("HDR.BBS");
    run_.settings.mecPath = dir_.path() + "/";
    TallyRow row;
    row.name = "Ann Lee";
    row.drops = 2;
    run_.tally.push_back(row);
  }
  std::string Bulletin() const { return testsupport::read_file(dir_.file("HANGSTAT.BBS")); }

  testsupport::TempDir dir_;
  hangstat::Run run_;
  // The table for the one tallied row, each line a border, 77 bytes (7 + 32 + 2 + 36 in the row)
  // and a border. The literal is split before Ann because A is a hex digit and would be taken into
  // the \xB3 escape.
  const std::string table_ =
      dos_lines({"\xDA" + std::string(77, '\xC4') + "\xBF",
                 "\xB3"
                 "Ann Lee" +
                     std::string(32, ' ') + " 2" + std::string(36, ' ') + "\xB3",
                 "\xC0" + std::string(77, '\xC4') + "\xD9"});
};

TEST_F(HeaderBulletin, HeaderCopiedToCtrlZThenAnEmptyLineAndTheTable) {
  // Mixes all three line ends; the text right before the Ctrl-Z has none and still counts as a
  // line.
  testsupport::write_file(run_.settings.headerFile,
                          "[yellow]Top line\r\nsecond\nthird\rlast\x1Ahidden\r\n");
  WriteHeaderBulletin(run_);
  EXPECT_EQ(Bulletin(), dos_lines({"[yellow]Top line", "second", "third", "last", ""}) + table_);
}

TEST_F(HeaderBulletin, EmptyHeaderAndUnendedLastLine) {
  testsupport::write_file(run_.settings.headerFile, "");
  WriteHeaderBulletin(run_);
  EXPECT_EQ(Bulletin(), dos_lines({""}) + table_);

  // The expected text holds nothing of the first bulletin, so the second write must replace it,
  // not append.
  testsupport::write_file(run_.settings.headerFile, "only line");
  WriteHeaderBulletin(run_);
  EXPECT_EQ(Bulletin(), dos_lines({"only line", ""}) + table_);
}

TEST_F(HeaderBulletin, NothingWrittenWithoutHeaderOrOutputFolder) {
  WriteHeaderBulletin(run_);
  EXPECT_EQ(testsupport::list_dir(dir_.path()), std::vector<std::string>{});

  testsupport::write_file(run_.settings.headerFile, "head\r\n");
  // The header exists now, which leaves the absent folder as the only reason to write nothing.
  run_.settings.mecPath = dir_.path() + "/MISSING/";
  WriteHeaderBulletin(run_);
  EXPECT_TRUE(run_.openFailed);
  EXPECT_EQ(testsupport::list_dir(dir_.path()), std::vector<std::string>{"HDR.BBS"});
}

TEST_F(HeaderBulletin, AHeaderThatIsItsOwnBulletinIsLeftAlone) {
  // The lower case matters: the comparison with HANGSTAT.BBS must ignore case, or a second file
  // would be listed where the host tells case apart.
  run_.settings.headerFile = dir_.file("hangstat.bbs");
  testsupport::write_file(run_.settings.headerFile, "my own design\r\n");
  WriteHeaderBulletin(run_);
  EXPECT_EQ(testsupport::read_file(run_.settings.headerFile), "my own design\r\n");
  EXPECT_EQ(testsupport::list_dir(dir_.path()), std::vector<std::string>{"hangstat.bbs"});
}

}  // namespace
}  // namespace hangstat
