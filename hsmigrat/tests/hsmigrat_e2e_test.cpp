// End-to-end runs of hsmigrat: a copy of the built program in a scratch board
// directory, checked by its screen lines and the exact bytes it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "testsupport/leftovers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;
using testsupport::read_file;
using testsupport::run;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

// Screen output is mostly compared whole, so these strings carry their exact line ends. The title
// closes its own line, and the tests put the blank line that follows it in front of the next text.
const std::string kTitle = " HangStat Data file Upgrade for versions 1.0x => 3.0\n";
// The same two lines are expected whether the counter in the program file or the layout of the
// statistics file causes the refusal.
const std::string kRefusal =
    "This Program was only meant to be successfully run once! If you run\n"
    "it again, you risk grunging your Data file, and you will have to delete it.\n";
const std::string kNotHere =
    " This Program must be run from the same directory the HANGSTAT.DAT\n"
    " file. (In the directory where you run HangStat 1.0x)\n";

// An old record of two items becomes one of eight: the name and the count are kept and six zeros
// follow. The new line has seven commas, and LayoutCheck needs just two outside quotes to
// recognise a converted file.
const std::string kOldFile = dos_lines({"\"Ann Lee\",5", "\"Bob Roe\",0"});
const std::string kNewFile = dos_lines({"\"Ann Lee\",5,0,0,0,0,0,0", "\"Bob Roe\",0,0,0,0,0,0,0"});

// Put together at run time so that this binary holds no copy of the marker.
const std::string kLead(3, '>');
const std::string kShipped = std::string("#$") + "#$" + "#$";

// Where the shipped counter field sits in a program file.
std::size_t ShippedFieldAt(const std::string& bytes) {
  // The second search starts one byte after the first hit, so a further marker anywhere behind it
  // is noticed. FindRunCount settles for the first field that fits, so a second copy in the
  // program could be taken for the counter. The result is moved past the three lead bytes and
  // points at the 6-byte field, as RunCountField::offset does.
  std::size_t at = bytes.find(kLead + kShipped);
  EXPECT_NE(at, std::string::npos) << "no marker in the program file";
  EXPECT_EQ(bytes.find(kLead + kShipped, at + 1), std::string::npos) << "two markers";
  return at + kLead.size();
}

// A board directory holding a copy of the program, as a sysop would set it up.
struct Board {
  // The source chooses which build is copied, and the name lets a test store it under another
  // spelling. A copy per board matters because a successful run changes the program file itself.
  explicit Board(const std::string& source = testsupport::program("hsmigrat"),
                 const std::string& name = testsupport::executable_name("hsmigrat"))
      : name(name) {
    fs::copy_file(source, dir.file(name));
    original = read_file(dir.file(name));
  }
  // The board is the working directory of the run, so HANGSTAT.DAT and the program file are looked
  // for there.
  RunResult Run(const std::map<std::string, std::string>& env = {}) const {
    return run(dir.file(name), {}, dir.path(), env);
  }
  // Both files are read again at each call, so a test sees what the latest run left, while
  // `original` keeps the bytes from before the first one.
  std::string Program() const { return read_file(dir.file(name)); }
  std::string Stats() const { return read_file(dir.file("HANGSTAT.DAT")); }

  TempDir dir;
  std::string name;
  std::string original;
};

// The names in a board directory. On Windows a running program's file cannot
// be deleted: a counted run leaves it renamed aside (".<name>.<pid>.old"),
// which is left out here.
std::vector<std::string> BoardNames(const std::string& dir) {
  std::vector<std::string> names = testsupport::list_dir(dir);
#ifdef _WIN32
  // Both ends of the name must match. A temporary file that merely starts with a dot stays in the
  // list and makes the comparing test fail.
  std::erase_if(names,
                [](const std::string& n) { return n.starts_with(".") && n.ends_with(".old"); });
#endif
  return names;
}

// The program file after a counted run: only the counter field changed.
void ExpectCounterSet(const std::string& before, const std::string& after) {
  // The offset has to come from the earlier bytes, since the shipped text is gone from the file
  // once a count is written.
  std::size_t at = ShippedFieldAt(before);
  // A failed ASSERT leaves this helper but not the test that called it. Equal sizes show that the
  // field was overwritten in place and nothing behind it moved.
  ASSERT_EQ(after.size(), before.size());
  // FieldOfCount(1) prints " 1", two bytes, and fills up to six with four zeros in front.
  EXPECT_EQ(after.substr(at, 6), "0000 1");
  EXPECT_EQ(after.substr(0, at), before.substr(0, at));
  EXPECT_EQ(after.substr(at + 6), before.substr(at + 6));
}

// After the first run two things stand against another one: the counter reads 1 and the statistics
// file has the current layout. FileAlreadyInCurrentLayoutIsNeverConverted covers the second alone.
TEST(Hsmigrat, ConvertsOnceAndRefusesEveryLaterRun) {
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
#ifndef _WIN32  // permission bits are POSIX's
  // The counted program takes the place of the old file, so its permission bits have to be carried
  // over. The owner's execute bit stays set because the board's copy is started again below.
  fs::permissions(board.dir.file(board.name), fs::perms(0750));
#endif

  RunResult first = board.Run();
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, kTitle + "\n\nUpgrade Complete!\n");
  EXPECT_EQ(board.Stats(), kNewFile);
  ExpectCounterSet(board.original, board.Program());
#ifndef _WIN32
  EXPECT_EQ(fs::status(board.dir.file(board.name)).permissions(), fs::perms(0750));
#endif
  // The run lock's file stays: removing it would let two runs lock two files.
  EXPECT_EQ(BoardNames(board.dir.path()),
            (std::vector<std::string>{"HANGSTAT.DAT", "HANGSTAT.LCK", board.name}));

  // A refused run is not counted, so the field has to stay at "0000 1" through both later runs.
  std::string counted = board.Program();
  for (int later = 0; later < 2; ++later) {
    RunResult again = board.Run();
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, kTitle + "\n" + kRefusal);
    EXPECT_EQ(board.Stats(), kNewFile);
    EXPECT_EQ(board.Program(), counted);
  }
}

// Every file of a board directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // With names as keys, one comparison of two snapshots shows a file added, removed or changed.
  std::map<std::string, std::string> files;
  for (const std::string& name : testsupport::list_dir(dir))
    files[name] = read_file(dir + "/" + name);
  return files;
}

// The help, the version, a dry run and a refused word convert nothing, count
// no run and leave no file behind, the lock file included.
TEST(Hsmigrat, WordsOnTheCommandLineChangeNothing) {
  const std::string kUsage = "usage: hsmigrat [--dry-run]";
  // `shown` need only occur somewhere in the output, because the dry run goes on after "count its
  // run in " with text that is not checked here.
  struct Case {
    std::vector<std::string> words;
    int status;
    std::string shown;
  };
  // Letter case is ignored in the known words, but the number of dashes counts. With two words the
  // message names the one that does not fit: "now" after --dry-run, but --help itself when another
  // word follows it. The long dash is a literal of its own because a hex escape takes in every hex
  // digit that follows, and the "d" of "dry" would become part of \x94.
  const std::vector<Case> cases = {
      {{"-h"}, 0, kUsage},
      {{"-?"}, 0, kUsage},
      {{"/?"}, 0, kUsage},
      {{"--help"}, 0, kUsage},
      {{"--HELP"}, 0, kUsage},
      {{"--version"}, 0, "1.0x => 3.0"},
      {{"--dry-run"}, 0,
       kTitle + "\n Dry run: HANGSTAT.DAT holds 2 users in the layout of 1.0x. A run would "
                "write it as:\n  \"Ann Lee\",5,0,0,0,0,0,0\n  \"Bob Roe\",0,0,0,0,0,0,0\n and count "
                "its run in "},
      {{"--DRY-RUN"}, 0, "Dry run"},
      {{"-x"}, 64, "hsmigrat: '-x' is not a word hsmigrat knows; " + kUsage},
      {{"hello"}, 64, "'hello' is not a word"},
      {{"--usage"}, 64, "'--usage' is not a word"},
      {{"-dry-run"}, 64, "'-dry-run' is not a word"},
      {{"\xE2\x80\x94" "dry-run"}, 64, "is not a word hsmigrat knows"},
      {{"--dry-run", "now"}, 64, "'now' is not a word"},
      {{"--help", "--version"}, 64, "'--help' is not a word"},
  };
  for (const Case& c : cases) {
    const std::string said = ::testing::PrintToString(c.words);
    Board board;
    write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
    const auto before = Snapshot(board.dir.path());
    RunResult r = run(board.dir.file(board.name), c.words, board.dir.path());
    EXPECT_EQ(r.exit_code, c.status) << said << ": " << r.out;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << said << ": " << r.out;
    // A refused word gives one line and nothing else. The title would add a second line end, so
    // this also shows that it is not printed.
    if (c.status == 64) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
    EXPECT_EQ(Snapshot(board.dir.path()), before) << said;
  }
}

// After the counted run a dry run shows the refusal a run would give.
TEST(Hsmigrat, DryRunAfterTheCountedRunShowsTheRefusal) {
  // The run must succeed first, since an uncounted program with an old file would show the
  // conversion instead of the refusal.
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
  ASSERT_EQ(board.Run().exit_code, 0);
#ifdef _WIN32
  // The replaced program's aside copy goes at any next start, before the
  // words are read: a run of --help takes it first.
  ASSERT_EQ(run(board.dir.file(board.name), {"--help"}, board.dir.path()).exit_code, 0);
#endif
  // The lock file of the counted run is part of this snapshot, so the dry run may not remove it
  // either.
  const auto before = Snapshot(board.dir.path());
  RunResult r = run(board.dir.file(board.name), {"--dry-run"}, board.dir.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle + "\n" + kRefusal);
  EXPECT_EQ(Snapshot(board.dir.path()), before);
}

// After the second record's line end ReadRecords finds 0x1A where a name would begin and stops
// without an error. The byte is neither taken as a record nor carried into the new file.
TEST(Hsmigrat, CtrlZAtTheEndOfTheOldFileEndsIt) {
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile + "\x1A");
  RunResult r = board.Run();
  EXPECT_EQ(r.out, kTitle + "\n\nUpgrade Complete!\n");
  EXPECT_EQ(board.Stats(), kNewFile);
}

// With no byte to read, ReadRecords ends at its first peek with no records and no error, so this
// is a successful upgrade and sets the counter.
TEST(Hsmigrat, EmptyOldFileBecomesEmptyNewFileAndIsCounted) {
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), "");
  RunResult r = board.Run();
  EXPECT_EQ(r.out, kTitle + "\n\nUpgrade Complete!\n");
  // Existence is checked apart from the contents, so that a deleted file cannot pass for an empty
  // one.
  EXPECT_TRUE(testsupport::exists(board.dir.file("HANGSTAT.DAT")));
  EXPECT_EQ(board.Stats(), "");
  ExpectCounterSet(board.original, board.Program());
}

TEST(Hsmigrat, MissingStatsFileSaysWhereToRunIt) {
  Board board;
  RunResult r = board.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle + "\n" + kNotHere);
  EXPECT_EQ(board.Program(), board.original);
  // The list has no HANGSTAT.LCK: a run that finds no statistics file leaves no lock file behind.
  EXPECT_EQ(testsupport::list_dir(board.dir.path()), std::vector<std::string>{board.name});
}

// The program lies outside the working directory, which holds neither a link to it nor an
// HSMIGRAT.EXE, so ProgramFile returns an empty name. With nowhere to keep the count, the run must
// stop before it converts.
TEST(Hsmigrat, StartedThroughSearchPathFromElsewhereTouchesNothing) {
  Board installed;
  TempDir here;
  write_file(here.file("HANGSTAT.DAT"), kOldFile);
#ifdef _WIN32
  const char separator = ';';
#else
  const char separator = ':';
#endif
  // The installed directory goes in front, so this copy is found before another hsmigrat on the
  // machine's own path.
  std::string path = installed.dir.path() + separator + std::string(std::getenv("PATH"));
  RunResult r = run("hsmigrat", {}, here.path(), {{"PATH", path}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle +
                       "\n Copy hsmigrat into this directory, beside HANGSTAT.DAT, and run it "
                       "from here: it keeps its run counter in its own program file. Nothing was "
                       "converted.\n");
  EXPECT_EQ(read_file(here.file("HANGSTAT.DAT")), kOldFile);
  EXPECT_EQ(testsupport::list_dir(here.path()), std::vector<std::string>{"HANGSTAT.DAT"});
  EXPECT_EQ(installed.Program(), installed.original);
}

// The program that runs is the installed one, but the counter belongs in the board's HsMigrat.Exe,
// which ProgramFile finds as its last choice.
TEST(Hsmigrat, CounterKeptInProgramFileOfCurrentDirectoryWhateverItsCase) {
  Board installed;
  Board board(testsupport::program("hsmigrat"), "HsMigrat.Exe");
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);

  RunResult first = run(installed.dir.file(installed.name), {}, board.dir.path());
  EXPECT_EQ(first.out, kTitle + "\n\nUpgrade Complete!\n");
  EXPECT_EQ(board.Stats(), kNewFile);
  ExpectCounterSet(board.original, board.Program());
  EXPECT_EQ(installed.Program(), installed.original);

  // The installed program still carries the shipped field, so this refusal cannot come from its
  // own counter.
  RunResult second = run(installed.dir.file(installed.name), {}, board.dir.path());
  EXPECT_EQ(second.out, kTitle + "\n" + kRefusal);
  EXPECT_EQ(board.Stats(), kNewFile);
}

// Read as old records, these two lines would raise no error: sixteen items make eight pairs, and
// each second item is a valid count. The layout test alone stops the conversion. The comma in
// "Doe, John" is inside quotes and is not counted; the second comma after the name decides.
TEST(Hsmigrat, FileAlreadyInCurrentLayoutIsNeverConverted) {
  // A program file that was never counted (a fresh copy) meets a converted file.
  const std::string current =
      dos_lines({"\"Doe, John\",3,1,0,2,0,0,1", "\"Ann Lee\",5,0,0,0,0,0,0"});
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), current);
  RunResult r = board.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle + "\n" + kRefusal);
  EXPECT_EQ(board.Stats(), current);
  EXPECT_EQ(board.Program(), board.original);
}

// The limit itself is still accepted. ReadRecords sets tooMany once it has read a complete record
// 5002 while 5001 are already held, and then nothing is converted, not even the first 5001.
TEST(Hsmigrat, AtMost5001Records) {
  std::string records;
  for (int i = 0; i < 5001; ++i) records += "\"User " + std::to_string(i) + "\",1\r\n";
  {
    Board board;
    write_file(board.dir.file("HANGSTAT.DAT"), records);
    EXPECT_EQ(board.Run().out, kTitle + "\n\nUpgrade Complete!\n");
  }
  Board board;
  const std::string tooMany = records + "\"One more\",2\r\n";
  write_file(board.dir.file("HANGSTAT.DAT"), tooMany);
  RunResult r = board.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle + "\n HANGSTAT.DAT holds more than 5001 users: nothing was converted.\n");
  EXPECT_EQ(board.Stats(), tooMany);
  EXPECT_EQ(board.Program(), board.original);
}

TEST(Hsmigrat, UnreadableOldFileChangesNothing) {
  // The first case ends after a name, so reading its count meets the end of the file, which is
  // code 62. In the second, the extra line end is no end of file: it reads as an empty name, and
  // the count behind it is missing. In the third, "lots" does not parse while one record is held,
  // so badCount becomes 1 + 1 = 2.
  struct Case {
    const char* what;
    std::string stats;
    std::string line;
  } cases[] = {
      {"record cut short", "\"Ann Lee\",5\r\n\"Bob Roe\"", " Error:  62  0 \n"},
      {"empty line at the end", kOldFile + "\r\n", " Error:  62  0 \n"},
      {"count that is no number", dos_lines({"\"Ann Lee\",5", "\"Bob Roe\",lots"}),
       " HANGSTAT.DAT: the count of user 2 is not a whole number: nothing was converted.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    write_file(board.dir.file("HANGSTAT.DAT"), c.stats);
    RunResult r = board.Run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kTitle + "\n" + c.line);
    EXPECT_EQ(board.Stats(), c.stats);
    EXPECT_EQ(board.Program(), board.original);
  }
}

// Something of that name does exist, so the answer must be an error line and not the advice on
// where to run the program.
TEST(Hsmigrat, StatsFileThatIsADirectoryGivesErrorLine) {
  Board board;
  fs::create_directory(board.dir.file("HANGSTAT.DAT"));
  RunResult r = board.Run();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, kTitle + "\n Error:  75  0 \n");
  EXPECT_EQ(board.Program(), board.original);
}

// Every file operation of a full run is failed in turn. Whatever fails, the
// old file is either whole or fully converted, no temporary file is left, and
// a run that did not convert is not counted.
TEST(Hsmigrat, InjectedFailureNeverLeavesHalfWrittenFiles) {
  std::map<std::string, int> counts;
  {
    // This build takes the fault variables. A run without faults counts its file operations, which
    // sets how many failures the loops below go through. The counts go to a directory of their own
    // to keep the board as a real run leaves it.
    Board clean(testsupport::test_program("hsmigrat"));
    write_file(clean.dir.file("HANGSTAT.DAT"), kOldFile);
    TempDir scratch;
    ASSERT_EQ(clean.Run({{"PLATFORM_FAULT_COUNTS", scratch.file("counts")}}).out,
              kTitle + "\n\nUpgrade Complete!\n");
    counts = testsupport::fault_counts(scratch.file("counts"));
  }
  // With counts of zero the loops would have no rounds and the test would pass without having
  // failed a single operation.
  ASSERT_GT(counts["write"], 0);
  ASSERT_GT(counts["rename"], 0);

  for (const char* kind : {"open", "read", "write", "rename"}) {
    for (int n = 1; n <= counts[kind]; ++n) {
      // The plan names the kind, the number of the operation and the error, such as
      // "rename:1:EIO". A new board for each plan keeps one failure from affecting the next.
      std::string plan = std::string(kind) + ":" + std::to_string(n) + ":EIO";
      SCOPED_TRACE(plan);
      Board board(testsupport::test_program("hsmigrat"));
      write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
      RunResult r = board.Run({{"PLATFORM_FAULTS", plan}});
      EXPECT_TRUE(r.out.starts_with(kTitle)) << r.out;
      EXPECT_TRUE(r.out.ends_with("\n Error:  57  0 \n")) << r.out;
      std::vector<std::string> names = BoardNames(board.dir.path());
      // Whether the lock file exists depends on how far the run came before the failure, so it is
      // left out of the comparison.
      std::erase(names, "HANGSTAT.LCK");
      EXPECT_EQ(names, (std::vector<std::string>{"HANGSTAT.DAT", board.name}));
      // The bytes on disk choose the branch, not the exit code. Old bytes require exit code 1 and
      // no success line; anything else must equal the new file exactly, with exit code 2 for an
      // upgrade that was done but not counted.
      if (board.Stats() == kOldFile) {
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.find("Upgrade Complete!"), std::string::npos);
        EXPECT_EQ(board.Program(), board.original);
      } else {
        EXPECT_EQ(board.Stats(), kNewFile);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.out.find("Upgrade Complete!"), std::string::npos);
        // The counter could not be set: a later run still refuses the file.
        EXPECT_EQ(board.Program(), board.original);
        // This run has no fault plan and the counter is still unset, so it is the layout of the
        // converted file that makes it refuse.
        EXPECT_EQ(board.Run().out, kTitle + "\n" + kRefusal);
        EXPECT_EQ(board.Stats(), kNewFile);
      }
    }
  }
}

}  // namespace

namespace {

// The program installed elsewhere and a link to it in the board directory,
// as a sysop makes one instead of a copy.
struct LinkedBoard {
  LinkedBoard() {
    fs::copy_file(testsupport::program("hsmigrat"), installed.file("hsmigrat"));
    original = read_file(installed.file("hsmigrat"));
    fs::create_symlink(installed.file("hsmigrat"), board.file("hsmigrat"));
  }
  // Started by the link's path with the board as working directory, the run has to settle on the
  // link as its program file and not on the installed file behind it.
  RunResult Run() const { return run(board.file("hsmigrat"), {}, board.path()); }
  TempDir installed, board;
  std::string original;
};

TEST(Hsmigrat, ProgramLinkInTheBoardIsReplacedByAMarkedCopy) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links to files are a POSIX board's";
#endif
  LinkedBoard b;
  write_file(b.board.file("HANGSTAT.DAT"), kOldFile);
  EXPECT_EQ(b.Run().out, kTitle + "\n\nUpgrade Complete!\n");
  EXPECT_EQ(read_file(b.board.file("HANGSTAT.DAT")), kNewFile);
  EXPECT_FALSE(fs::is_symlink(b.board.file("hsmigrat")));
  ExpectCounterSet(b.original, read_file(b.board.file("hsmigrat")));
  // The count went into the board's new copy. Writing through the link would have marked the
  // installed program, and with it every other board linked to it.
  EXPECT_EQ(read_file(b.installed.file("hsmigrat")), b.original);
  EXPECT_EQ(b.Run().out, kTitle + "\n" + kRefusal);
  EXPECT_EQ(read_file(b.board.file("HANGSTAT.DAT")), kNewFile);
}

// Unlike the program link, a link to the statistics file survives: its target receives the new
// contents. The lock file appears beside the target too, not beside the link.
TEST(Hsmigrat, LinkedStatisticsFileIsConvertedWhereItLies) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links to files are a POSIX board's";
#endif
  Board board;
  TempDir store;
  write_file(store.file("stats"), kOldFile);
  fs::create_symlink(store.file("stats"), board.dir.file("HANGSTAT.DAT"));
  EXPECT_EQ(board.Run().out, kTitle + "\n\nUpgrade Complete!\n");
  EXPECT_TRUE(fs::is_symlink(board.dir.file("HANGSTAT.DAT")));
  EXPECT_EQ(read_file(store.file("stats")), kNewFile);
  EXPECT_EQ(testsupport::list_dir(store.path()),
            (std::vector<std::string>{"HANGSTAT.LCK", "stats"}));
}

TEST(Hsmigrat, HardLinkedOrLockedStatisticsFileIsLeftAlone) {
  {
    Board board;
    write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
    // Replacing the file under one name would leave COPY.DAT with the old contents, so the run
    // refuses before it changes anything.
    fs::create_hard_link(board.dir.file("HANGSTAT.DAT"), board.dir.file("COPY.DAT"));
    EXPECT_EQ(board.Run().out,
              kTitle +
                  "\n HANGSTAT.DAT has other hard links and cannot be replaced without "
                  "splitting them: nothing was converted.\n");
    EXPECT_EQ(board.Stats(), kOldFile);
    EXPECT_EQ(board.Program(), board.original);
  }
  Board board;
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
  // The lock is held by this test process until `held` goes out of scope at the end of the test,
  // so it covers the whole run below.
  auto held = platform::RunLock::take(board.dir.file("HANGSTAT.LCK"));
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(
      board.Run().out,
      kTitle + "\n Another run of HangStat or HsMigrat is under way here: nothing was done.\n");
  EXPECT_EQ(board.Stats(), kOldFile);
  EXPECT_EQ(board.Program(), board.original);
}

}  // namespace

namespace {

// Only names of our own making, and of those only this user's regular files:
// everything else of the same shape stays, and what carries our name is named.
TEST(Hsmigrat, LeftoversOfStoppedRunsAreRemovedAndNothingElse) {
  Board board;
  TempDir outside;
  write_file(board.dir.file("HANGSTAT.DAT"), kOldFile);
  // The leftovers are planted before the run. `foreign` lists the names that must survive it, and
  // `named` those the output must mention.
  const auto planted = testsupport::plant_leftovers(board.dir.path(), outside.path());
  RunResult r = board.Run();
  EXPECT_TRUE(r.out.ends_with("\nUpgrade Complete!\n")) << r.out;
  std::vector<std::string> want = {"HANGSTAT.DAT", "HANGSTAT.LCK", board.name};
  want.insert(want.end(), planted.foreign.begin(), planted.foreign.end());
  // The lists are compared in order, so the planted names have to be sorted in among the board's
  // own.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(BoardNames(board.dir.path()), want);
  for (const auto& name : planted.named)
    EXPECT_NE(r.out.find("\n " + name + " was left in place: it has the name of a stopped run's "
                                        "temporary file but is no regular file of this user's.\n"),
              std::string::npos)
        << name << r.out;
  // This name has the shape of a temporary file but belongs to another file than the ones used
  // here, so its contents must be intact.
  EXPECT_EQ(read_file(board.dir.file(".USERS.BBS.4711.tmp")), "someone's");
#ifndef _WIN32
  EXPECT_EQ(read_file(outside.file("victim")), "not to be touched");
#endif
}

}  // namespace
