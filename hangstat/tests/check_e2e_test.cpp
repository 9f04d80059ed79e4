// End-to-end: hangstat --check on boards set up the ways sysops get them
// wrong, each problem named with its line, and nothing on the board changed.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;
using Lines = std::vector<std::string>;

// The prefix is defined ahead of the log text because objects at namespace scope in one file are
// initialized in the order they are written, and kLog is built from P.
const std::string P = "+ 01 Jun 21:45:02 ";
// The line about the dropped carrier names nobody. The off-line line that follows it gives the
// caller, so the two belong together and in this order.
const std::string kLog =
    dos_lines({P + "MAX  Caller dropped carrier", P + "MAX  Ann Lee off-line. Calls=1"});
// One row in the current layout: the name and then seven counts. This single row is what the first
// case expects to be reported as "1 users".
const std::string kDat = "\"Ann Lee\",1,0,0,0,0,0,0\r\n";

struct Board {
  testsupport::TempDir dir;
  // Lays down a board that works apart from what cfg gets wrong. The extra files are written last,
  // so a case that uses a default's name, such as ONE.LOG, replaces that default.
  Board(const Lines& cfg, const std::map<std::string, std::string>& files = {}) {
    write("HANGSTAT.CFG", dos_lines(cfg));
    write("ONE.LOG", kLog);
    write("CDWARN.TXT", "Please stay on line.\r\n");
    for (const auto& [name, bytes] : files) write(name, bytes);
  }
  void write(const std::string& name, const std::string& bytes) const {
    // Creates the folders a name needs, so "NETMAIL/1.MSG" also makes the folder NETMAIL. For a
    // plain name the parent is the board directory itself, which exists already, and the call does
    // nothing.
    fs::create_directories(fs::path(dir.file(name)).parent_path());
    testsupport::write_file(dir.file(name), bytes);
  }
  // Every entry with its bytes, to see that nothing changed.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string name = fs::relative(e.path(), dir.path()).generic_string();
      // A folder has no bytes to compare, so a marker stands for it. A folder that appears or
      // vanishes then still changes the map. Modes and time stamps are not recorded here.
      all[name] = e.is_regular_file() ? testsupport::read_file(e.path().string()) : "<dir>";
    }
    return all;
  }
  testsupport::RunResult run(const std::vector<std::string>& args) const {
    // The board is the child's current directory, which is where the program looks for
    // HANGSTAT.CFG.
    return testsupport::run(testsupport::test_program("hangstat"), args, dir.path());
  }
};

// The fields are filled by position in the table below, so a new one has to go at the end or be
// added to each row. Each text in want is searched for on its own anywhere in the output: order is
// not checked, and a fragment such as ": found" is enough.
struct Case {
  const char* what;
  Lines cfg;
  std::map<std::string, std::string> files;
  Lines want;  // lines the output must hold
  int status;
};

// The columns in the expected texts count from 1. CDCONTENT fills columns 1 to 9, so in
// "CDCONTENTS CDWARN.TXT" the value from column 10 starts with the stray S. In the line "BBSNAME
// The Sysop Shack" the value for SYSOP starts at column 6, after that keyword's own five letters,
// and so begins with "ME". "MAXLOG = ONE.LOG" has its equals sign in column 8. Status 0 goes with
// boards where no problem is found, and a file found in another letter case is not a problem.
const Case kCases[] = {
    {"a sound board", {"SYSOP Joe Sysop", "MAXLOG ONE.LOG"}, {{"HANGSTAT.DAT", kDat}},
     {"HANGSTAT.CFG:2: MAXLOG ONE.LOG (looked up as ONE.LOG): found",
      "HANGSTAT.DAT: readable, 1 users", "No problems found."},
     0},
    {"a byte-order mark before the first keyword",
     {"\xEF\xBB\xBFSYSOP Joe Sysop", "MAXLOG ONE.LOG"}, {}, {"No problems found."}, 0},
    {"an unknown keyword", {"MAXLOG ONE.LOG", "MAXLGO TWO.LOG"}, {},
     {"HANGSTAT.CFG:2: unknown keyword in \"MAXLGO TWO.LOG\" (the line is ignored)"}, 1},
    {"SYSOP inside the board's name", {"MAXLOG ONE.LOG", "BBSNAME The Sysop Shack"}, {},
     {"HANGSTAT.CFG:2: SYSOP inside the BBSNAME line: the line is read as both, and \"ME The "
      "Sysop Shack\" becomes a sysop name"},
     1},
    {"a keyword inside another's line", {"MAXLOG ONE.LOG", "BBSNAME MSGPATH Central"}, {},
     {"HANGSTAT.CFG:2: MSGPATH inside the BBSNAME line is not read"}, 1},
    {"a value cut at the keyword's column",
     {"MAXLOG ONE.LOG", "ADDRESS 1:2/3", "MSGPATH MAIL", "CDTHRESHOLD 3",
      "CDCONTENTS CDWARN.TXT"},
     {{"MAIL.sqd", ""}, {"MAIL.sqi", ""}},
     {"HANGSTAT.CFG:5: CDCONTENT takes its value from column 10: \"S CDWARN.TXT\", not "
      "\"CDWARN.TXT\"",
      "HANGSTAT.CFG:5: CDCONTENT S CDWARN.TXT (looked up as S CDWARN.TXT): not found",
      "HANGSTAT.CFG:3: MSGPATH MAIL (looked up as MAIL): a Squish base"},
     1},
    {"an equals sign after the keyword", {"MAXLOG = ONE.LOG"}, {},
     {"HANGSTAT.CFG:1: MAXLOG takes its value from column 8: \"= ONE.LOG\", not \"ONE.LOG\""},
     1},
    {"blank folders", {"MAXLOG ONE.LOG", "REPORT PATH", "MECPATH"}, {},
     {"HANGSTAT.CFG:2: REPORT PATH is blank: the reports go to the root folder \\",
      "HANGSTAT.CFG:3: MECPATH is blank: the bulletins go to the root folder \\"},
     1},
    {"a folder that is not there", {"MAXLOG ONE.LOG", "REPORT PATH RPT"}, {},
     {"HANGSTAT.CFG:2: REPORT PATH RPT\\ (looked up as " + testsupport::shown_path("RPT/") +
      "): no such folder"},
     1},
    {"a threshold without its template", {"MAXLOG ONE.LOG", "ADDRESS 1:2/3", "TOTHRESHOLD 2"},
     {}, {"HANGSTAT.CFG:3: TOTHRESHOLD without TOCONTENT: these warnings are not posted"}, 1},
    {"a *.MSG folder for the warnings",
     {"MAXLOG ONE.LOG", "ADDRESS 1:2/3", "MSGPATH NETMAIL", "CDTHRESHOLD 3",
      "CDCONTENT CDWARN.TXT"},
     {{"NETMAIL/1.MSG", ""}},
     {"HANGSTAT.CFG:3: MSGPATH NETMAIL (looked up as NETMAIL): a folder, not a Squish base "
      "(warnings are posted into Squish bases only)"},
     1},
    {"a header file found in another letter case", {"MAXLOG ONE.LOG", "HEADERFILE head.txt"},
     {{"HEAD.TXT", "top\r\n"}}, {"HANGSTAT.CFG:2: HEADERFILE HEAD.TXT", ": found"}, 0},
    {"a ninth log", {"MAXLOG ONE.LOG", "MAXLOG ONE.LOG", "MAXLOG ONE.LOG", "MAXLOG ONE.LOG",
                     "MAXLOG ONE.LOG", "MAXLOG ONE.LOG", "MAXLOG ONE.LOG", "MAXLOG ONE.LOG",
                     "MAXLOG ONE.LOG"},
     {}, {"HANGSTAT.CFG:9: more than 8 MAXLOG lines: this log is not read"}, 1},
    {"a log named twice", {"MAXLOG ONE.LOG", "MAXLOG one.log"}, {},
     {"HANGSTAT.CFG:2: MAXLOG ONE.LOG: the log of line 1 again; it is read once"}, 1},
    {"statistics still in the old layout", {"MAXLOG ONE.LOG"},
     {{"HANGSTAT.DAT", "\"Ann Lee\",1,\"x\"\r\n"}},
     {"HANGSTAT.DAT: a run would stop on it (the line above says why)"}, 1},
    {"statistics cut short", {"MAXLOG ONE.LOG"},
     {{"HANGSTAT.DAT", "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob\",1,0\r\n"}},
     {"HANGSTAT.DAT:2: the file ends inside the record of \"Bob\"",
      "HANGSTAT.DAT: a run would stop on it (the line above says why)"},
     1},
#ifndef _WIN32
    {"paths with a drive", {"MAXLOG C:\\BBS\\NONE\\MAX.LOG", "BLUEWAVE D:\\DOOR\\BW.LOG"}, {},
     {"HANGSTAT.CFG:1: MAXLOG C:\\BBS\\NONE\\MAX.LOG: the drive letter is dropped on this host "
      "(looked up as /BBS/NONE/MAX.LOG)",
      "HANGSTAT.CFG:1: MAXLOG C:\\BBS\\NONE\\MAX.LOG (looked up as /BBS/NONE/MAX.LOG): not found",
      "HANGSTAT.CFG:2: BLUEWAVE D:\\DOOR\\BW.LOG: the drive letter is dropped on this host "
      "(looked up as /DOOR/BW.LOG)"},
     1},
#endif
};

TEST(CheckBoard, EachProblemIsNamedWithItsLine) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A fresh board for each case, removed at the end of the pass, so no case sees the files of
    // another.
    Board board(c.cfg, c.files);
    const auto r = board.run({"--check"});
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    // Only standard output is searched. Standard error is shown when the status is wrong, but a
    // message printed there does not satisfy a case.
    for (const std::string& line : c.want)
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
  }
}

TEST(CheckBoard, ChangesNothing) {
  // A board with everything a run would write to or remove.
  for (bool withTable : {true, false}) {
    // Without HANGSTAT.DAT a real run would create it empty while loading, so the check has to be
    // seen leaving it missing as well.
    SCOPED_TRACE(withTable);
    std::map<std::string, std::string> files = {{"HEADER.TXT", "top\r\n"},
                                                {"RPT/.keep", ""},
                                                {"MAIL.sqd", ""},
                                                {"MAIL.sqi", ""}};
    if (withTable) files["HANGSTAT.DAT"] = kDat;
    // One dropped call in ONE.LOG reaches the threshold of 1, so the board has a warning due
    // besides its reports and bulletins. BOGUS gives the check a problem to report, which makes
    // the expected status 1.
    Board board({"MAXLOG ONE.LOG", "HEADERFILE HEADER.TXT", "REPORT PATH RPT", "MAKEMEC",
                 "MECPATH RPT", "ADDRESS 1:2/3", "MSGPATH MAIL", "CDTHRESHOLD 1",
                 "CDCONTENT CDWARN.TXT", "BOGUS"},
                files);
    const auto before = board.snapshot();
    const auto r = board.run({"--check"});
    EXPECT_EQ(r.exit_code, 1) << r.out;  // the BOGUS line
    EXPECT_EQ(board.snapshot(), before) << r.out;
  }
}

TEST(CheckBoard, MissingConfigurationIsAProblem) {
  // A bare directory is used because the constructor of Board writes a HANGSTAT.CFG.
  testsupport::TempDir dir;
  const auto r = testsupport::run(testsupport::test_program("hangstat"), {"--check"}, dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("HANGSTAT.CFG: not found in"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

#ifndef _WIN32
TEST(CheckBoard, ALockFileARunCannotTakeIsAProblem) {
  Board board({"MAXLOG ONE.LOG"});
  board.write("ELSEWHERE", "");
  // The relative target is resolved from the link's own folder, so it reaches the ELSEWHERE just
  // written. The lock file is therefore a link to an existing file, and not a dangling one.
  fs::create_symlink("ELSEWHERE", board.dir.file("HANGSTAT.LCK"));
  const auto r = board.run({"--check"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("HANGSTAT.LCK: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": a run could not open it (code 75)"), std::string::npos) << r.out;
}

TEST(DriveLetters, ARealRunSaysOnceThatTheDriveIsDropped) {
  // The configuration starts out empty because the log's full path is known only once the board's
  // directory exists. It is written again below with that path.
  Board board({});
  // Values are read in capitals; the lookup finds the board's spelling.
  std::string log = "C:" + board.dir.file("ONE.LOG");
  // The cast to unsigned char matters for path bytes above 127: toupper is undefined for a
  // negative char.
  for (char& ch : log) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Two values carry a drive letter, C: on the log and D: on the report folder, yet the run is
  // expected to mention the matter for the first alone.
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG " + log, "REPORT PATH D:" + board.dir.path()}));
  const auto r = board.run({});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The value appears in capitals, as it was read, while the looked-up path has the spelling found
  // on disk.
  const std::string line = " MAXLOG " + log + ": the drive letter is dropped on this host " +
                           "(looked up as " + board.dir.file("ONE.LOG") + ")";
  const std::size_t at = r.out.find(line);
  EXPECT_NE(at, std::string::npos) << r.out;
  // The expected line itself contains "drive letter", so the search for a second mention starts
  // just past its end.
  EXPECT_EQ(r.out.find("drive letter", at + line.size()), std::string::npos) << r.out;
  // The log was found where the line says: its call is counted.
  EXPECT_NE(testsupport::read_file(board.dir.file("HANGSTAT.DAT")).find("Ann Lee"),
            std::string::npos);
}
#endif

}  // namespace
