// End-to-end tests: the built hangstat run in scratch board directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;
using testsupport::shown_path;

const std::string P = "+ 01 Jun 21:45:02 ";  // the 18-character log prefix

std::string Drop() {
  return P + "MAX  Caller dropped carrier";
}
std::string OffLine(const std::string& name) {
  return P + "MAX  " + name + " off-line. Calls=1";
}
std::string DoorEnter(const std::string& name) {
  return P + "BWMX " + name + " entering The Blue Wave Mail Door";
}
std::string DoorHangUp() {
  return P + "BWMX User Hanging up through door";
}

class Board {
 public:
  void write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(dir_.file(name), bytes);
  }
  std::string read(const std::string& name) const {
    return testsupport::read_file(dir_.file(name));
  }
  bool has(const std::string& name) const { return testsupport::exists(dir_.file(name)); }
  std::vector<std::string> names() const { return testsupport::list_dir(dir_.path()); }
  const std::string& path() const { return dir_.path(); }

  testsupport::RunResult run(const std::vector<std::string>& args = {},
                             const std::map<std::string, std::string>& env = {}) const {
    const std::string program =
        env.empty() ? testsupport::program("hangstat") : testsupport::test_program("hangstat");
    auto result = testsupport::run(program, args, dir_.path(), env);
    if (expectExit >= 0) {
      EXPECT_EQ(result.exit_code, expectExit) << result.out << result.err;
    }
    return result;
  }

  // The exit status the next runs must end with; -1 for any.
  int expectExit = 0;

 private:
  testsupport::TempDir dir_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Hangstat, MissingConfigurationStopsWithTheBell) {
  Board board;
  board.expectExit = 1;
  auto r = board.run({"-KMAX"});
  EXPECT_EQ(r.out, " HANGSTAT.CFG File not Found! Exiting...\n (looked for it in " +
                       fs::canonical(board.path()).string() + ")\n\a");
  EXPECT_TRUE(board.names().empty());
}

// Logs without a finished call that had an event: nothing is counted, the
// statistics file and door scan are untouched, deletions still happen.
TEST(Hangstat, NothingToReportDeletesOnRequest) {
  const struct {
    std::vector<std::string> args;
    bool quiet;
    bool bbsDeleted, doorDeleted;
  } cases[] = {
      {{}, false, false, false},
      {{"-kmax"}, false, true, false},
      {{"-KMAXX"}, true, true, false},
      {{"/x-KBLU"}, false, false, true},
      {{"-kblu", "-kmax"}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no switch" : c.args[0]);
    Board board;
    board.write("hangstat.cfg", dos_lines({"SYSOP Sam", "foo bar", "   ", "MAXLOG QUIET.LOG",
                                           "maxlog \\NO\\SUCH.LOG", "BLUEWAVE BW.LOG",
                                           c.quiet ? "QUIETMODE" : "; loud"}));
    // An event whose call never ends, and a call that ends without one.
    board.write("QUIET.LOG", dos_lines({Drop(), P + "MAX  Begin, v3", OffLine("Ann Lee")}));
    board.write("BW.LOG", dos_lines({DoorEnter("Ann Lee"), DoorHangUp()}));
    const std::string dat = "\"Ann Lee\",2,0,0,0,0,0,0\r\n";
    board.write("HANGSTAT.DAT", dat);

    auto r = board.run(c.args);
    // The unknown lines come before the banner.
    const auto unknown = r.out.find(" Unknown CFG Line : FOO BAR\n Unknown CFG Line :    \n");
    const auto banner = r.out.find("    HANGSTAT  Version 3.00    \n");
    EXPECT_NE(unknown, std::string::npos) << r.out;
    EXPECT_NE(banner, std::string::npos) << r.out;
    EXPECT_LT(unknown, banner);
    EXPECT_FALSE(Contains(r.out, "SAM"));
    EXPECT_EQ(Contains(r.out, "\n Nothing To Report Today. \n"), !c.quiet) << r.out;
    EXPECT_EQ(board.read("HANGSTAT.DAT"), dat);
    EXPECT_EQ(board.has("QUIET.LOG"), !c.bbsDeleted);
    EXPECT_EQ(board.has("BW.LOG"), !c.doorDeleted);
  }
}

// A log the scan could not open (a flaky disk) holds calls counted nowhere:
// -KMAX must keep it, while the log that was read is deleted.
TEST(Hangstat, LogThatCouldNotBeReadIsNotDeleted) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG ONE.LOG", "MAXLOG TWO.LOG"}));
  board.write("ONE.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
  board.write("TWO.LOG", dos_lines({Drop(), OffLine("Bob Roe")}));
  // Opens 1 and 2 are HANGSTAT.CFG, 3 and 4 the lock file (missing, then
  // made), 5 the journal (missing); open 6 is the scan's test of ONE.LOG.
  board.run({"-KMAX"}, {{"PLATFORM_FAULTS", "open:6:EIO"}});
  EXPECT_TRUE(board.has("ONE.LOG"));
  EXPECT_FALSE(board.has("TWO.LOG"));
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Bob Roe\",1,0,0,0,0,0,0\r\n");
}

// The example board with its warnings and sorting left out, so that the
// statistics show this part of the program alone.
TEST(Hangstat, ExampleBoardFullPass) {
  Board board;
  fs::copy(std::string(BBS_SOURCE_DIR) + "/example", board.path(), fs::copy_options::recursive);
  std::ifstream in(board.path() + "/HANGSTAT.CFG", std::ios::binary);
  std::string line, cfg;
  while (std::getline(in, line)) {
    if (line.rfind("ADDRESS", 0) != 0 && line.rfind("SORTBY", 0) != 0) cfg += line + "\n";
  }
  board.write("HANGSTAT.CFG", cfg);

  board.run({"-KMAX", "-KBLU"});
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines({
                                            "\"Dave Jones\",4,0,0,0,0,0,0",
                                            "\"FAY WONG\",3,1,0,2,0,0,1",
                                            "\"Bob Smith\",1,0,0,0,0,0,0",
                                            "\"Zed Old\",0,2,0,0,0,0,0",
                                            "\"Carol King\",1,3,0,0,0,0,0",
                                            "\"Ed Brown\",0,0,2,0,0,0,0",
                                            "\"John Sysop\",0,1,0,0,0,0,0",
                                        }));
  EXPECT_TRUE(testsupport::list_dir(board.path() + "/LOGS").empty());
  EXPECT_TRUE(board.has("CDWARN.TXT"));
}

TEST(Hangstat, EmptyFirstDoorLogKeepsTheDoorScanOff) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "BLUEWAVE", "BLUEWAVE BW.LOG"}));
  board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
  board.write("BW.LOG", dos_lines({DoorEnter("Ann Lee"), DoorHangUp()}));
  board.run({"-KBLU"});
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("BW.LOG"));
}

// Every file of the board with its bytes.
std::map<std::string, std::string> Snapshot(const Board& board) {
  std::map<std::string, std::string> files;
  for (const std::string& name : board.names()) files[name] = board.read(name);
  return files;
}

// A word that asks for nothing ends hangstat before it reads or writes
// anything: a run that ignored a mistyped -KMAX would keep the logs it
// counted and count them again the next night. The help and the version
// touch nothing either, nor does a dry run.
TEST(Hangstat, WordsThatAskForNoRunTouchNothing) {
  const std::string kUsage = "usage: hangstat [--dry-run | --check] [-KMAX] [-KBLU]";
  struct Case {
    std::vector<std::string> words;
    int status;  // -1: any
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{"-KMX"}, 64, "hangstat: '-KMX' switches nothing; " + kUsage},
      {{"/KMAX"}, 64, "'/KMAX' switches nothing"},
      {{"-v"}, 64, "'-v' switches nothing"},
      {{"-dry-run"}, 64, "'-dry-run' switches nothing"},
      {{"\xE2\x80\x94" "dry-run"}, 64, "starts with a long dash, not with '-'; " + kUsage},
      {{"\xE2\x80\x93" "KMAX"}, 64, "starts with a long dash"},
      {{"--usage"}, 64, "unknown option '--usage'; " + kUsage},
      {{"--no-KMAX"}, 64, "unknown option '--no-KMAX'"},
      {{"-KMAX", "-KMX"}, 64, "'-KMX' switches nothing"},
      {{"-K", "MAX"}, 64, "'-K' switches nothing"},  // a switch is never split over two words
      {{"-KMX", "--help"}, 64, "'-KMX' switches nothing"},
      {{"-h", "-KMAX"}, 64, "'-h' switches nothing"},
      {{"--dry-run", "--check"}, 64, "--dry-run and --check are two different runs"},
      {{"-h"}, 0, kUsage + "\n"},
      {{"-?"}, 0, kUsage + "\n"},
      {{"/?"}, 0, kUsage + "\n"},
      {{"--help"}, 0, kUsage + "\n"},
      {{"--HELP", "-KMAX"}, 0, kUsage + "\n"},
      {{"--version"}, 0, "HANGSTAT Version 3.00\n"},
      {{"--dry-run", "-KMAX", "-KBLU"}, -1, ""},
  };
  for (const Case& c : cases) {
    const std::string said = ::testing::PrintToString(c.words);
    Board board;
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "BLUEWAVE BW.LOG"}));
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
    board.write("BW.LOG", dos_lines({DoorEnter("Ann Lee"), DoorHangUp()}));
    const auto before = Snapshot(board);
    board.expectExit = c.status;
    auto r = board.run(c.words);
    EXPECT_TRUE(Contains(r.out, c.shown)) << said << ": " << r.out;
    if (c.status == 64) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << said << ": " << r.out;
    }
    EXPECT_EQ(Snapshot(board), before) << said;
  }
}

// A word that holds a switch anywhere in it switches it on, as on DOS.
TEST(Hangstat, SwitchInsideALongerWordIsOn) {
  for (const auto& [word, deletes] : std::vector<std::pair<std::string, bool>>{
           {"-KMAXX", true}, {"/x-kmax", true}, {"/x-KBLU", false}}) {
    Board board;
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG"}));
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
    auto r = board.run({word});
    EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",1,0,0,0,0,0,0\r\n") << word << r.out;
    EXPECT_EQ(board.has("MAX.LOG"), !deletes) << word;
  }
}

// The help points to the manual as this host's package holds it.
TEST(Hangstat, HelpNamesTheManualOfThisHost) {
  Board board;
#ifdef _WIN32
  const std::string kManual = "See man\\hangstat.txt.\n";
#else
  const std::string kManual = "See hangstat(1).\n";
#endif
  EXPECT_TRUE(Contains(board.run({"--help"}).out, kManual));
}

// What the configuration names and is not there gets one line, as written
// and as looked up here, also under QUIETMODE; a bulletin not written leaves
// the run undone (status 2), a missing log does not.
TEST(Hangstat, WhatIsMissingIsNamed) {
#ifdef _WIN32
  const std::string kDrive = "C:";  // a drive keeps its meaning there
#else
  const std::string kDrive;  // one file tree: the drive is dropped
#endif
  const struct {
    std::vector<std::string> config;
    std::string line;
    int exitCode;
  } cases[] = {
      {{"MAXLOG LOGS\\GONE.LOG"},
       " MAXLOG LOGS\\GONE.LOG (looked up as " + shown_path("LOGS/GONE.LOG") +
           ") cannot be opened.\n",
       0},
      {{"BLUEWAVE C:\\BW\\BW.LOG"},
       " BLUEWAVE C:\\BW\\BW.LOG (looked up as " + shown_path(kDrive + "/BW/BW.LOG") +
           ") cannot be opened.\n",
       0},
      {{"MAKEMEC", "MECPATH C:\\BBS\\MISC"},
       " MECPATH folder C:\\BBS\\MISC\\ (looked up as " + shown_path(kDrive + "/BBS/MISC/") +
           ") does not exist; HANGSTAT.MEC was not written.\n",
       2},
      {{"HEADERFILE HEAD.TXT"},
       " HEADERFILE HEAD.TXT (looked up as HEAD.TXT) cannot be opened; the bulletin HANGSTAT.TXT "
       "was not written.\n",
       2},
      {{"HEADERFILE HANGSTAT.ANS"},
       " HEADERFILE HANGSTAT.ANS would be replaced by its own bulletin HANGSTAT.ANS: the bulletin "
       "was not written.\n",
       2},
  };
  for (const auto& c : cases) {
    Board board;
    std::vector<std::string> config = {"MAXLOG MAX.LOG", "QUIETMODE"};
    config.insert(config.end(), c.config.begin(), c.config.end());
    board.write("HANGSTAT.CFG", dos_lines(config));
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
    board.write("HANGSTAT.ANS", "the sysop's header\r\n");
    board.expectExit = c.exitCode;
    auto r = board.run();
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",1,0,0,0,0,0,0\r\n");
    EXPECT_EQ(board.read("HANGSTAT.ANS"), "the sysop's header\r\n");
  }
}

// A typo such as MAXLOG= beside MAXLOG, or another spelling of the same
// path, must not count the same calls twice.
TEST(Hangstat, LogNamedTwiceIsReadOnce) {
  Board board;
  fs::create_directory(board.path() + "/logs");
  board.write("HANGSTAT.CFG",
              dos_lines({"MAXLOG LOGS\\MAX.LOG", "MAXLOG=logs/max.log", "MAXLOG ./Logs/Max.Log",
                         "BLUEWAVE BW.LOG", "BLUEWAVE bw.log"}));
  board.write("logs/max.log", dos_lines({Drop(), OffLine("Ann Lee")}));
  board.write("bw.log", dos_lines({DoorEnter("Bo Day"), DoorHangUp()}));
  auto r = board.run({"-KMAX"});
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",1,0,0,0,0,0,0\r\n");
  EXPECT_TRUE(Contains(r.out, " Log named twice, read once : LOGS/MAX.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Log named twice, read once : ./LOGS/MAX.LOG\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, " Log named twice, read once : BW.LOG\n")) << r.out;
  EXPECT_FALSE(board.has("logs/max.log"));
}

TEST(Hangstat, NameWithDoubleQuoteIsStoredReadably) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "BLUEWAVE BW.LOG"}));
  board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann \"Ace\" Lee"), Drop(), OffLine("Bo\"b")}));
  board.write("BW.LOG", dos_lines({DoorEnter("Bo\"b"), DoorHangUp()}));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            dos_lines({"\"Ann Ace Lee\",1,0,0,0,0,0,0", "\"Bob\",0,0,0,0,0,0,0"}));
  board.run();  // the stored names read back and merge
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            dos_lines({"\"Ann Ace Lee\",2,0,0,0,0,0,0", "\"Bob\",0,0,0,0,0,0,0"}));
}

// A record cut short by the end of the file stops the run; the line after
// the error names the line where that record starts and what it lacks.
TEST(Hangstat, StatisticsFileCutShortStopsTheRunAndSaysWhere) {
  const std::string ann = "\"Ann Lee\",2,0,0,0,0,0,0\r\n";
  const struct {
    std::string dat;
    std::string where;
  } cases[] = {
      {ann + "\r\n", "HANGSTAT.DAT:2: an empty line stands where a user's record belongs; remove it"},
      {ann + "\"Bob Roe\",1,0\r\n",
       "HANGSTAT.DAT:2: the file ends inside the record of \"Bob Roe\", after 2 of its 7 counts"},
      {ann + ann + "\"Cy\r\nDoe\",4",
       "HANGSTAT.DAT:3: the file ends inside the record of \"Cy??Doe\", after 1 of its 7 counts"},
      {"\"Ann Lee\",2,0,0,0,0,0,0,\"Bob\"",
       "HANGSTAT.DAT:1: the file ends inside the record of \"Bob\", after 0 of its 7 counts"},
  };
  for (const auto& c : cases) {
    Board board;
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG"}));
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
    board.write("HANGSTAT.DAT", c.dat);
    board.expectExit = 1;  // a stop is no success
    auto r = board.run({"-KMAX"});
    EXPECT_TRUE(Contains(r.out, "Error:  62 Please report to Author\n " + c.where + "\n"))
        << c.where << "\n" << r.out;
    EXPECT_EQ(board.read("HANGSTAT.DAT"), c.dat);
    EXPECT_TRUE(board.has("MAX.LOG"));
  }
}

// 600 calls with a carrier drop in one day, more than the day table holds:
// every one is counted, and only then is the log deleted.
TEST(Hangstat, EveryCallOfADayBeyondTheDayTableIsCounted) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "QUIETMODE"}));
  std::vector<std::string> lines;
  for (int i = 0; i < 600; ++i) {
    lines.push_back(Drop());
    lines.push_back(OffLine(i % 2 ? "Ann Lee" : "User " + std::to_string(i)));
  }
  board.write("MAX.LOG", dos_lines(lines));
  board.run({"-KMAX"});
  std::vector<std::string> want;
  for (int i = 0; i < 600; i += 2)
    want.push_back("\"User " + std::to_string(i) + "\",1,0,0,0,0,0,0");
  want.insert(want.begin() + 1, "\"Ann Lee\",300,0,0,0,0,0,0");
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines(want));
  EXPECT_FALSE(board.has("MAX.LOG"));
}

// A statistics file that cannot be taken as it stands: one line, no report,
// no bulletin, no warning, the file and the logs as they were.
TEST(Hangstat, StatisticsFileNotReadWholeStopsBeforeAnyOutput) {
  const std::string oldLayout = dos_lines({"\"Ann Lee\",5", "\"Bob\",2", "\"Cy\",1", "\"Dee\",0"});
  const struct {
    const char* what;
    std::string dat;
    std::map<std::string, std::string> env;
    std::string line;
  } cases[] = {
      {"1.0x layout",
       oldLayout,
       {},
       " HANGSTAT.DAT is still in the 1.0x layout: run hsmigrat once to upgrade it. Nothing was "
       "written.\n"},
      {"a read failing part-way",
       dos_lines({"\"Ann Lee\",5,0,0,0,0,0,0"}),
       {{"PLATFORM_FAULTS", "read:8:EIO"}},  // after the file's first block
       " HANGSTAT.DAT cannot be read whole (error 57): nothing was written and the logs are "
       "kept.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "MAKEMEC", "ADDRESS 1:2/3",
                                           "MSGPATH MAIL", "CDTHRESHOLD 1", "CDCONTENT CD.TXT"}));
    board.write("CD.TXT", "You dropped %N times.\r\n");
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
    board.write("HANGSTAT.DAT", c.dat);
    board.expectExit = 1;
    auto r = board.run({"-KMAX"}, c.env);
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    EXPECT_FALSE(Contains(r.out, "Error:")) << r.out;
    EXPECT_EQ(board.read("HANGSTAT.DAT"), c.dat);
    EXPECT_EQ(board.names(), (std::vector<std::string>{"CD.TXT", "HANGSTAT.CFG", "HANGSTAT.DAT",
                                                       "HANGSTAT.LCK", "MAX.LOG"}));
  }
}

TEST(Hangstat, CtrlZAtTheEndOfTheStatisticsFileEndsIt) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG"}));
  board.write("MAX.LOG", dos_lines({Drop(), OffLine("Ann Lee")}));
  board.write("HANGSTAT.DAT", "\"Ann Lee\",2,0,0,0,0,0,0\r\n\x1A");
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines({"\"Ann Lee\",3,0,0,0,0,0,0"}));
}

// A caller's name longer than a reader keeps is cut to what the statistics
// file reads back whole, so the next run finds the same row.
TEST(Hangstat, LongNameIsSavedAsTheLoaderReadsIt) {
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG"}));
  const std::string name(100000, 'n');
  board.write("MAX.LOG", dos_lines({Drop(), OffLine(name)}));
  board.run();
  const std::string kept = name.substr(0, 64 * 1024 - 1);  // the cut begins at the blank before
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines({"\"" + kept + "\",1,0,0,0,0,0,0"}));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines({"\"" + kept + "\",2,0,0,0,0,0,0"}));
}

// AddressSanitizer reserves far more address space than any limit it could
// run under.
#if defined(__SANITIZE_ADDRESS__)
#define HANGSTAT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HANGSTAT_TEST_ASAN 1
#endif
#endif

#if !defined(HANGSTAT_TEST_ASAN)
// A log of 512 MiB without a line end, read in little memory: a reader
// holding the whole line could neither run under a 128 MiB address-space limit
// nor stay under 128 MiB resident. The log is a sparse file, so it takes no
// disk; its drop marker stands at the very end. Under an emulator only the
// resident size is held to the figure: qemu-user reserves more address space
// for itself than the limit allows before the program even starts.
TEST(Hangstat, LogWithoutLineEndsIsReadInLittleMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "no shell here limits a program's address space";
#endif
  constexpr long kLimitKib = 131072;
  Board board;
  board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG", "QUIETMODE"}));
  const std::string path = board.path() + "/MAX.LOG";
  board.write("MAX.LOG", "");
  fs::resize_file(path, std::uintmax_t{512} << 20);
  {
    std::ofstream tail(path, std::ios::binary | std::ios::app);
    tail << Drop() << "\r\n" << OffLine("Ann Lee") << "\r\n";
  }
#ifdef BBS_TEST_UNDER_EMULATOR
  std::cout << "under an emulator: no address-space limit, resident size only\n";
  const std::string limit = "";
#else
  const std::string limit = "ulimit -v " + std::to_string(kLimitKib) + " && ";
#endif
  auto r = testsupport::run(
      "/bin/sh", {"-c", limit + "exec \"$0\"", testsupport::program("hangstat")}, board.path());
  EXPECT_FALSE(Contains(r.out, "stopped")) << r.out;
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dos_lines({"\"Ann Lee\",1,0,0,0,0,0,0"}));
  ASSERT_GT(r.peak_resident_kib, 0);
  EXPECT_LT(r.peak_resident_kib, kLimitKib);
}
#endif

// Every failure the platform can report, at every call of its kind: the run
// ends with status 0 and HANGSTAT.DAT is either the old file or the new one,
// never part of one, with no temporary file left behind.
class HangstatFaults : public ::testing::Test {
 protected:
  static constexpr const char* kOld = "\"Old User\",1,0,0,0,0,0,0\r\n";
  static constexpr const char* kNew =
      "\"Old User\",2,0,0,0,0,0,0\r\n\"New User\",1,0,0,0,0,0,0\r\n";

  static void Prepare(const Board& board) {
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG MAX.LOG"}));
    board.write("MAX.LOG", dos_lines({Drop(), OffLine("Old User"), Drop(), OffLine("New User")}));
    board.write("HANGSTAT.DAT", kOld);
  }

  // How many calls of a kind a run without faults makes.
  static int Calls(const std::string& kind) {
    Board board;
    Prepare(board);
    testsupport::TempDir scratch;
    board.run({}, {{"PLATFORM_FAULT_COUNTS", scratch.file("counts")}});
    const auto counts = testsupport::fault_counts(scratch.file("counts"));
    const auto it = counts.find(kind);
    return it == counts.end() ? 0 : it->second;
  }
};

TEST_F(HangstatFaults, StatisticsFileIsOldOrNewWhatever) {
  const struct {
    const char* kind;
    const char* error;
  } plans[] = {{"open", "EACCES"}, {"open", "EIO"},   {"write", "ENOSPC"},
               {"write", "short"}, {"rename", "EIO"}, {"read", "EIO"}};
  int skippedSilently = 0;
  for (const auto& plan : plans) {
    const int calls = Calls(plan.kind);
    ASSERT_GT(calls, 0) << plan.kind;
    for (int n = 1; n <= calls; ++n) {
      const std::string fault = std::string(plan.kind) + ":" + std::to_string(n) + ":" + plan.error;
      SCOPED_TRACE(fault);
      Board board;
      Prepare(board);
      board.expectExit = -1;
      auto r = board.run({"-KMAX"}, {{"PLATFORM_FAULTS", fault}});
      const std::string dat = board.read("HANGSTAT.DAT");
      EXPECT_TRUE(dat == kOld || dat == kNew) << dat;
      // A run whose counts were not saved never ends as a success (a run
      // that could not read its log has none to save).
      if (dat == kOld && !Contains(r.out, " Nothing To Report Today. ")) {
        EXPECT_EQ(r.exit_code, 1) << r.out;
      }
      for (const auto& name : board.names()) {
        EXPECT_TRUE(name == "HANGSTAT.DAT" || !Contains(name, "HANGSTAT.DAT")) << name;
      }
      // Counts that did not reach the file stay in the log: it is never
      // deleted then. A file that refuses to be opened for writing lets the
      // run go on to its end and say that the logs are kept.
      if (dat == kOld) {
        EXPECT_TRUE(board.has("MAX.LOG")) << r.out;
      }
      if (dat == kOld && Contains(r.out, " HANGSTAT.DAT could not be written: the logs are kept") &&
          !Contains(r.out, "Error:"))
        ++skippedSilently;
    }
  }
  EXPECT_GT(skippedSilently, 0);
}

}  // namespace
