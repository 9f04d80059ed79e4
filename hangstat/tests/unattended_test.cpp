// End-to-end runs of hangstat as cron runs it on a board nobody watches:
// one run at a time, each log counted once whatever point a run was stopped
// at, the statistics file never written in place, links kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "testsupport/leftovers.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;
using Names = std::vector<std::string>;

const std::string P = "+ 01 Jun 21:45:02 ";

std::string Call(const std::string& name) {
  return dos_lines({P + "MAX  Caller dropped carrier", P + "MAX  " + name + " off-line. Calls=1"});
}

const std::string kOld = "\"Ann Lee\",1,0,0,0,0,0,0\r\n";
const std::string kOnce = "\"Ann Lee\",2,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n";

struct Board {
  Board() {
    write("HANGSTAT.CFG", dos_lines({"MAXLOG ONE.LOG", "MAXLOG LOGS\\TWO.LOG"}));
    fs::create_directory(dir.file("LOGS"));
    write("ONE.LOG", Call("Ann Lee"));
    write("LOGS/TWO.LOG", Call("Bob Roe"));
    write("HANGSTAT.DAT", kOld);
  }
  void write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(dir.file(name), bytes);
  }
  std::string read(const std::string& name) const { return testsupport::read_file(dir.file(name)); }
  bool has(const std::string& name) const { return testsupport::exists(dir.file(name)); }
  // The journal stays between runs; emptied, it names nothing.
  bool journalEmpty() const { return !has("HANGSTAT.JNL") || read("HANGSTAT.JNL").empty(); }
  Names names() const { return testsupport::list_dir(dir.path()); }

  testsupport::RunResult run(const std::string& faults = {},
                             std::vector<std::string> args = {"-KMAX"}) const {
    std::map<std::string, std::string> env;
    if (!faults.empty()) env["PLATFORM_FAULTS"] = faults;
    auto r = testsupport::run(testsupport::test_program("hangstat"), args, dir.path(), env);
    if (expectExit >= 0) {
      EXPECT_EQ(r.exit_code, expectExit) << r.out << r.err;
    }
    return r;
  }
  // The exit status the next runs must end with; -1 for any.
  int expectExit = 0;
  std::map<std::string, int> calls() const {
    testsupport::TempDir scratch;
    Board clean;
    testsupport::run(testsupport::test_program("hangstat"), {"-KMAX"}, clean.dir.path(),
                     {{"PLATFORM_FAULT_COUNTS", scratch.file("counts")}});
    return testsupport::fault_counts(scratch.file("counts"));
  }

  testsupport::TempDir dir;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A run that must not start: it ends with `exit` after `line`, touching nothing.
void ExpectRunTouchesNothing(Board& board, int exit, const std::string& line) {
  const Names before = board.names();
  board.expectExit = exit;
  auto r = board.run();
  EXPECT_TRUE(Contains(r.out, line)) << r.out;
  EXPECT_EQ(board.read("HANGSTAT.DAT"), kOld);
  EXPECT_EQ(board.names(), before);
  EXPECT_TRUE(board.has("ONE.LOG"));
  EXPECT_TRUE(board.has("LOGS/TWO.LOG"));
}

TEST(Unattended, SecondRunWhileOneIsUnderWayTouchesNothing) {
  Board board;
  auto held = platform::RunLock::take(board.dir.file("HANGSTAT.LCK"));
  ASSERT_TRUE(held.ok());
  ExpectRunTouchesNothing(board, 3,
                          " Another run of HangStat is under way on this board: this run ends.\n");
}

// A run stopped at any step of the save and the deletions (as by a kill or
// a power cut there): the next run ends with every log counted exactly once
// and nothing of the stopped run left behind.
TEST(Unattended, RunStoppedAnywhereInTheSaveCountsEachLogOnce) {
  const auto calls = Board().calls();
  int tried = 0, finishedByNextRun = 0;
  for (const char* kind : {"rename", "remove", "sync", "write"}) {
    ASSERT_GT(calls.at(kind), 0) << kind;
    for (int n = 1; n <= calls.at(kind); ++n) {
      const std::string fault = std::string(kind) + ":" + std::to_string(n) + ":EIO";
      SCOPED_TRACE(fault);
      Board board;
      board.expectExit = -1;
      board.run(fault);
      board.expectExit = 0;
      ++tried;
      if (!board.journalEmpty() && board.read("HANGSTAT.DAT") == kOnce) ++finishedByNextRun;
      board.run();
      const std::string dat = board.read("HANGSTAT.DAT");
      EXPECT_TRUE(dat == kOnce) << dat;
      EXPECT_FALSE(board.has("ONE.LOG"));
      EXPECT_FALSE(board.has("LOGS/TWO.LOG"));
      // A stop at the report's own rename or sync loses that report alone
      // (the run says so); nothing else may be left behind.
      Names names = board.names();
      std::erase(names, "SYSOP.RPT");
      if (board.journalEmpty()) std::erase(names, "HANGSTAT.JNL");
      EXPECT_EQ(names, (Names{"HANGSTAT.CFG", "HANGSTAT.DAT", "HANGSTAT.LCK", "LOGS"}));
    }
  }
  EXPECT_GT(tried, 0);
  // Some stops fell after the save and before the deletions: those are the
  // ones the journal finishes.
  EXPECT_GT(finishedByNextRun, 0);
}

// The board goes on appending to a log after a run saved its counts and was
// stopped before deleting it: the next run counts only the new calls.
TEST(Unattended, GrownLogIsCountedOnlyPastWhatTheTableHolds) {
  Board board;
  board.expectExit = 1;  // stopped by the failing deletion (the first removal is the
                         // journal's trial file, made and removed before the reports)
  auto r = board.run("remove:2:EIO");
  board.expectExit = 0;
  ASSERT_FALSE(board.journalEmpty()) << r.out;
  ASSERT_EQ(board.read("HANGSTAT.DAT"), kOnce);
  board.write("ONE.LOG", Call("Ann Lee") + Call("Cy Doe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"), kOnce + "\"Cy Doe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG"));
  EXPECT_TRUE(board.journalEmpty());
}

// Every open failing in turn with a refusal: where that is the new table or
// journal, the run says so before any report and keeps everything.
TEST(Unattended, DirectoryThatTakesNoNewFileStopsBeforeAnyReport) {
  const int opens = Board().calls().at("open");
  int stopped = 0;
  for (int n = 1; n <= opens; ++n) {
    for (const char* error : {"EACCES", "ENOSPC"}) {
      const std::string fault = "open:" + std::to_string(n) + ":" + error;
      SCOPED_TRACE(fault);
      Board board;
      board.expectExit = -1;
      auto r = board.run(fault);
      if (!Contains(r.out, " The directory of HANGSTAT.DAT takes no new file (code ")) continue;
      ++stopped;
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_TRUE(
          Contains(r.out, "): nothing was written and HANGSTAT.DAT and the logs are kept.\n"));
      EXPECT_EQ(board.read("HANGSTAT.DAT"), kOld);
      EXPECT_TRUE(board.has("ONE.LOG"));
      EXPECT_TRUE(board.has("LOGS/TWO.LOG"));
      EXPECT_EQ(board.names(),
                (Names{"HANGSTAT.CFG", "HANGSTAT.DAT", "HANGSTAT.LCK", "LOGS", "ONE.LOG"}));
    }
  }
  EXPECT_EQ(stopped, 4);  // the table and the journal, refused and full
}

// Only names of our own making, and of those only this user's regular files:
// everything else of the same shape stays, and what carries our name is named.
TEST(Unattended, LeftoversOfKilledRunsAreRemovedAndNothingElse) {
  Board board;
  testsupport::TempDir outside;
  const auto planted = testsupport::plant_leftovers(board.dir.path(), outside.path());
  auto r = board.run({}, {});
  Names want = {"HANGSTAT.CFG", "HANGSTAT.DAT", "HANGSTAT.LCK", "LOGS", "ONE.LOG", "SYSOP.RPT"};
  want.insert(want.end(), planted.foreign.begin(), planted.foreign.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(board.names(), want);
  for (const auto& name : planted.named)
    EXPECT_TRUE(Contains(r.out, "\n " + name + " was left in place: it has the name of a stopped "
                                "run's temporary file but is no regular file of this user's.\n"))
        << name << r.out;
  EXPECT_EQ(board.read(".USERS.BBS.4711.tmp"), "someone's");
#ifndef _WIN32
  EXPECT_EQ(testsupport::read_file(outside.file("victim")), "not to be touched");

  // The statistics file a link: the temporaries of the file it names are
  // swept where it lies, and those made before it was a link here.
  Board linked;
  testsupport::TempDir store;
  testsupport::write_file(store.file("stats"), kOld);
  fs::remove(linked.dir.file("HANGSTAT.DAT"));
  fs::create_symlink(store.file("stats"), linked.dir.file("HANGSTAT.DAT"));
  for (const char* name : {".stats.77-0.tmp", ".HANGSTAT.JNL.77-1.tmp", ".other.77-0.tmp"})
    testsupport::write_file(store.file(name), "");
  linked.write(".HANGSTAT.DAT.5-0.tmp", "");
  linked.run({}, {});
  EXPECT_EQ(testsupport::list_dir(store.path()),
            (Names{".other.77-0.tmp", "HANGSTAT.LCK", "stats"}));
  EXPECT_FALSE(linked.has(".HANGSTAT.DAT.5-0.tmp"));
#endif
}

// A lock file with another name (or a link in its place) is not the board's:
// the run touches nothing, the file another name leads to included.
TEST(Unattended, ALockFileThatIsNotTheBoardsOwnStopsTheRun) {
  for (const bool symbolic : {false, true}) {
#ifdef _WIN32
    if (symbolic) continue;  // symbolic links to files are a POSIX board's
#endif
    SCOPED_TRACE(symbolic ? "a link" : "a second name");
    Board board;
    testsupport::TempDir elsewhere;
    testsupport::write_file(elsewhere.file("precious"), "keep");
    if (symbolic)
      fs::create_symlink(elsewhere.file("precious"), board.dir.file("HANGSTAT.LCK"));
    else
      fs::create_hard_link(elsewhere.file("precious"), board.dir.file("HANGSTAT.LCK"));
    ExpectRunTouchesNothing(board, 1,
                            " HANGSTAT.LCK is a link, no regular file or a file with other names: "
                            "it is not this board's lock, so nothing was done.\n");
    EXPECT_EQ(testsupport::read_file(elsewhere.file("precious")), "keep");
  }
}

#ifndef _WIN32
// The board's user after a run as root left a file or folder that he may
// not use: the line names whose it is and its mode, not a guess. Only root
// can give a file to root and run as the board's user.
TEST(Unattended, WhatTheBoardsUserMayNotUseIsNamedWithItsOwnerAndMode) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to run as the board's user";
  const std::string user = ::getpwuid(65534) ? ::getpwuid(65534)->pw_name : "65534";
  const std::string as = ": this user (" + user + ") cannot ";
  const struct {
    const char* what;
    std::function<void(Board&)> arrange;
    int exit;
    std::string line;
  } cases[] = {
      {"a lock file of root's",
       [](Board& b) {
         b.write("HANGSTAT.LCK", "");
         ASSERT_EQ(::chown(b.dir.file("HANGSTAT.LCK").c_str(), 0, 0), 0);
         fs::permissions(b.dir.file("HANGSTAT.LCK"), fs::perms(0644));
       },
       1, " HANGSTAT.LCK belongs to root, mode 644" + as + "open it (code 75); nothing was done.\n"},
      {"a board directory of root's",
       [](Board& b) {
         ASSERT_EQ(::chown(b.dir.path().c_str(), 0, 0), 0);
         fs::permissions(b.dir.path(), fs::perms(0755));
       },
       1,
       " The board directory belongs to root, mode 755" + as +
           "make HANGSTAT.LCK in it (code 75); nothing was done.\n"},
      {"a report folder of root's",
       [](Board& b) {
         b.write("HANGSTAT.CFG", testsupport::dos_lines({"MAXLOG ONE.LOG", "REPORT PATH RPT"}));
         ASSERT_EQ(::chown(b.dir.file("RPT").c_str(), 0, 0), 0);
         fs::permissions(b.dir.file("RPT"), fs::perms(0755));
       },
       2,
       " REPORT PATH folder RPT\\ (looked up as RPT/) belongs to root, mode 755" + as +
           "make a file in it; SYSOP.RPT was not written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    fs::create_directory(board.dir.file("RPT"));
    for (const auto& entry : fs::recursive_directory_iterator(board.dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(board.dir.path().c_str(), 65534, 65534), 0);
    c.arrange(board);
    const auto r = testsupport::run(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", testsupport::test_program("hangstat")},
        board.dir.path());
    EXPECT_EQ(r.exit_code, c.exit) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    if (c.exit == 1) {
      EXPECT_EQ(board.read("HANGSTAT.DAT"), kOld);
    }
  }
}
#endif

TEST(Unattended, SymbolicLinkToTheStatisticsFileStaysALink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links to files are a POSIX board's";
#endif
  Board board;
  testsupport::TempDir store;
  testsupport::write_file(store.file("stats"), kOld);
  fs::remove(board.dir.file("HANGSTAT.DAT"));
  fs::create_symlink(store.file("stats"), board.dir.file("HANGSTAT.DAT"));
  board.run();
  EXPECT_TRUE(fs::is_symlink(board.dir.file("HANGSTAT.DAT")));
  EXPECT_EQ(testsupport::read_file(store.file("stats")), kOnce);
  // The lock and the journal live beside the file the link names.
  EXPECT_EQ(testsupport::list_dir(store.path()), (Names{"HANGSTAT.JNL", "HANGSTAT.LCK", "stats"}));
  EXPECT_FALSE(board.has("ONE.LOG"));
}

TEST(Unattended, HardLinkedStatisticsFileIsNotSplit) {
  Board board;
  fs::create_hard_link(board.dir.file("HANGSTAT.DAT"), board.dir.file("BACKUP.DAT"));
  board.expectExit = 1;
  auto r = board.run();
  EXPECT_TRUE(Contains(r.out,
                       "\n HANGSTAT.DAT has other hard links and cannot be replaced "
                       "without splitting them: nothing was written and the logs are "
                       "kept.\n"))
      << r.out;
#ifdef _WIN32  // the library counts no links there; the two names are still one file
  EXPECT_TRUE(fs::equivalent(board.dir.file("HANGSTAT.DAT"), board.dir.file("BACKUP.DAT")));
#else
  EXPECT_EQ(fs::hard_link_count(board.dir.file("HANGSTAT.DAT")), 2u);
#endif
  EXPECT_EQ(board.read("BACKUP.DAT"), kOld);
  EXPECT_TRUE(board.has("ONE.LOG"));
  EXPECT_FALSE(board.has("SYSOP.RPT"));
}

}  // namespace

namespace {

// The first run on a board whose directory refuses new files: the empty
// statistics file cannot be made, and nothing may be reported or posted as
// if the counts were kept.
TEST(Unattended, FirstRunInADirectoryThatTakesNoNewFileStops) {
  Board board;
  fs::remove(board.dir.file("HANGSTAT.DAT"));
  // Opens: the settings (2), the lock (2), the journal, the two logs (3
  // each: the test, the scan, the fingerprint of what was read), the read of
  // HANGSTAT.DAT (not there); the 13th makes it.
  board.expectExit = 1;
  auto r = board.run("open:13:EACCES:always");
  EXPECT_TRUE(Contains(r.out, " The directory of HANGSTAT.DAT takes no new file (code 75)"))
      << r.out;
  EXPECT_FALSE(board.has("SYSOP.RPT"));
  EXPECT_FALSE(board.has("HANGSTAT.DAT"));
  EXPECT_TRUE(board.has("ONE.LOG"));
}

}  // namespace
