// End-to-end runs over what HANGSTAT.JNL carries from a stopped run to the
// next: marks that name a log's content and end where no call is open, marks
// that outlive a hand edit of the table, a table that cannot be read while
// the journal is judged, and warnings that a stop never makes go out twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hangstat/log_journal.h"
#include "platform/fs.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;

const std::string P = "+ 01 Jun 21:45:02 ";

std::string Drop() {
  return P + "MAX  Caller dropped carrier";
}
std::string OffLine(const std::string& name) {
  return P + "MAX  " + name + " off-line. Calls=1";
}
std::string Call(const std::string& name) {
  return dos_lines({Drop(), OffLine(name)});
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A board in a folder of its own (so that what a stand-in poster records
// beside the folder it runs in stays inside the scratch directory).
struct Board {
  explicit Board(const std::vector<std::string>& config = {"MAXLOG ONE.LOG"}) {
    fs::create_directory(dir);
    write("HANGSTAT.CFG", dos_lines(config));
  }
  std::string file(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(file(name), bytes);
  }
  void append(const std::string& name, const std::string& bytes) const {
    write(name, read(name) + bytes);
  }
  std::string read(const std::string& name) const { return testsupport::read_file(file(name)); }
  bool has(const std::string& name) const { return testsupport::exists(file(name)); }
  // The journal stays between runs; emptied, it names nothing.
  bool journalEmpty() const { return !has("HANGSTAT.JNL") || read("HANGSTAT.JNL").empty(); }

  testsupport::RunResult run(const std::string& faults = {}) const {
    std::map<std::string, std::string> env;
    if (!faults.empty()) env["PLATFORM_FAULTS"] = faults;
    auto r = testsupport::run(testsupport::test_program("hangstat"), args, dir, env);
    if (expectExit >= 0) {
      EXPECT_EQ(r.exit_code, expectExit) << faults << "\n" << r.out << r.err;
    }
    return r;
  }
  // How many calls of each kind a clean run of this board makes.
  std::map<std::string, int> calls() const {
    testsupport::TempDir scratch;
    fs::copy(dir, scratch.file("copy"), fs::copy_options::recursive);
    testsupport::run(testsupport::test_program("hangstat"), {"-KMAX"}, scratch.file("copy"),
                     {{"PLATFORM_FAULT_COUNTS", scratch.file("counts")}});
    return testsupport::fault_counts(scratch.file("counts"));
  }

  int expectExit = 0;
  std::vector<std::string> args = {"-KMAX"};
  testsupport::TempDir root;
  std::string dir = root.file("board");
};

// A run that saved its table and was stopped at the deletion of the log:
// the log stays, as one the board appended to during the run would.
void StopAtTheDeletion(Board& board) {
  const std::string log = board.read("ONE.LOG"), dat = board.read("HANGSTAT.DAT");
  board.expectExit = -1;
  for (int n = 1; n <= 4; ++n) {
    board.write("ONE.LOG", log);
    if (board.has("HANGSTAT.DAT")) board.write("HANGSTAT.DAT", dat);
    auto r = board.run("remove:" + std::to_string(n) + ":EIO");
    if (r.exit_code == 1 && board.has("ONE.LOG") && !board.journalEmpty() &&
        board.read("HANGSTAT.DAT") != dat)
      break;
  }
  board.expectExit = 0;
  ASSERT_TRUE(!board.journalEmpty() && board.has("ONE.LOG"));
}

// The call whose drop lies before the end of the last run's read and whose
// off-line line lies after it: counted once, by the run that reads both.
TEST(Journal, CallOpenAtTheMarkIsCountedOnceOverTwoRuns) {
  Board board;
  board.write("ONE.LOG", Call("Ann Lee") + dos_lines({Drop()}));
  StopAtTheDeletion(board);
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",1,0,0,0,0,0,0\r\n");
  board.append("ONE.LOG", dos_lines({OffLine("Bob Roe")}) + Call("Cy Poe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n"
            "\"Cy Poe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG"));
  EXPECT_TRUE(board.journalEmpty());
}

// The kept log is rotated in place (copied aside, then emptied, as
// copytruncate does) and the new day holds three drops of one caller.
TEST(Journal, LogRotatedInPlaceIsCountedWhole) {
  Board board;
  board.write("ONE.LOG", Call("Ann Lee") + Call("Bob Roe"));
  StopAtTheDeletion(board);
  const std::string kept = board.read("ONE.LOG");
  const platform::FileId before = platform::file_facts(board.file("ONE.LOG")).id;
  board.write("ONE.1", kept);
  board.write("ONE.LOG", "");
  board.append("ONE.LOG", Call("Cy Poe") + Call("Cy Poe") + Call("Cy Poe"));
  ASSERT_EQ(platform::file_facts(board.file("ONE.LOG")).id, before);
  auto r = board.run();
  EXPECT_TRUE(Contains(r.out, " ONE.LOG is not the log the last run kept (its first " +
                                  std::to_string(kept.size()) +
                                  " bytes differ): it is counted whole.\n"))
      << r.out;
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n"
            "\"Cy Poe\",3,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG"));
}

// The sysop removes a user's line with an editor between the runs: the marks
// stand, and the kept log's counted part is not counted again.
TEST(Journal, HandEditOfTheTableBetweenRunsKeepsTheMarks) {
  Board board;
  board.write("HANGSTAT.DAT", "\"Ann Lee\",4,0,0,0,0,0,0\r\n\"Old Timer\",9,0,0,0,0,0,0\r\n");
  board.write("ONE.LOG", Call("Ann Lee") + Call("Ann Lee"));
  StopAtTheDeletion(board);
  board.write("HANGSTAT.DAT", "\"Ann Lee\",6,0,0,0,0,0,0\r\n");
  board.append("ONE.LOG", Call("Bob Roe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",6,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG"));
  EXPECT_TRUE(board.journalEmpty());
}

// A run stopped after its table was renamed into place and before the
// journal was reduced to its marks; the next run then fails at each of its
// reads in turn. A failure while the journal is judged stops that run and
// keeps the journal and the logs; a clean run after it counts each log once.
TEST(Journal, ReadFailureWhileJudgingTheJournalStopsTheRun) {
  const std::string once = "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n";
  auto stopped = [&](Board& board) {
    board.write("ONE.LOG", Call("Ann Lee"));
    board.write("TWO.LOG", Call("Bob Roe"));
    const auto calls = board.calls();
    board.expectExit = -1;
    for (const char* kind : {"rename", "remove", "write"}) {
      for (int n = 1; n <= calls.at(kind); ++n) {
        board.write("ONE.LOG", Call("Ann Lee"));
        board.write("TWO.LOG", Call("Bob Roe"));
        fs::remove(board.file("HANGSTAT.DAT"));
        fs::remove(board.file("HANGSTAT.JNL"));
        board.run(std::string(kind) + ":" + std::to_string(n) + ":EIO");
        const std::string journal = board.read("HANGSTAT.JNL");
        if (Contains(journal, "\r\nTABLE ") && !Contains(journal, "\r\nKEPT\r\n") &&
            board.read("HANGSTAT.DAT") == once && board.has("ONE.LOG"))
          return true;
      }
    }
    return false;
  };
  const std::vector<std::string> config = {"MAXLOG ONE.LOG", "MAXLOG TWO.LOG"};
  Board probe(config);
  ASSERT_TRUE(stopped(probe));
  const int reads = probe.calls().at("read");
  int stoppedWhileJudging = 0;
  for (int n = 1; n <= reads; ++n) {
    SCOPED_TRACE(n);
    Board board(config);
    ASSERT_TRUE(stopped(board));
    const std::string journal = board.read("HANGSTAT.JNL");
    board.expectExit = -1;
    auto r = board.run("read:" + std::to_string(n) + ":EIO");
    if (r.exit_code != 0) {
      EXPECT_EQ(r.exit_code, 1);
      if (Contains(r.out, "Error:  57 Please report to Author\n HangStat stopped: 57 "
                          "(Input/output error): HANGSTAT.DAT\n")) {
        ++stoppedWhileJudging;
        EXPECT_EQ(board.read("HANGSTAT.JNL"), journal);
        EXPECT_TRUE(board.has("ONE.LOG") && board.has("TWO.LOG"));
      }
    }
    board.expectExit = 0;
    board.run();
    EXPECT_EQ(board.read("HANGSTAT.DAT"), once);
    EXPECT_FALSE(board.has("ONE.LOG") || board.has("TWO.LOG") || !board.journalEmpty());
  }
  EXPECT_GT(stoppedWhileJudging, 0);
}

// ---- warnings ----------------------------------------------------------------

// What the stand-in poster recorded, beside the board folder or inside it.
std::map<std::string, int> PostsOf(const Board& board) {
  std::map<std::string, int> sent;
  for (const std::string& place : {board.root.file("posted"), board.file("posted")}) {
    if (!fs::is_directory(place)) continue;
    for (const auto& entry : fs::directory_iterator(place)) {
      std::istringstream cfg(testsupport::read_file((entry.path() / "cfg").string()));
      std::string line, to, subject;
      while (std::getline(cfg, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("TO ", 0) == 0) to = line.substr(3);
        if (line.rfind("SUBJECT ", 0) == 0) subject = line.substr(8);
      }
      ++sent[to + " / " + subject];
    }
  }
  return sent;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::vector<std::string> kWarningConfig = {"SYSOP John Sysop", "MAXLOG ONE.LOG", "ADDRESS 1:234/56", "MSGPATH MAIL\\NETMAIL",
               "CDTHRESHOLD 1", "CDCONTENT CD.TXT", "TOTHRESHOLD 1", "TOCONTENT TO.TXT"};

// Three warnings due: Ann Lee's two kinds, then Bob Roe's carrier drops.
void MakeWarningBoard(const Board& board) {
  board.write("CD.TXT", "You dropped carrier %N times.\r\n");
  board.write("TO.TXT", "You timed out %N times.\r\n");
  fs::create_directory(board.file("MAIL"));
  board.write("MAIL/NETMAIL.sqd", "");
  board.write("MAIL/NETMAIL.sqi", "");
  const std::string poster = board.file(testsupport::executable_name("quiller"));
  fs::copy_file(testsupport::test_program("stand_in_poster"), poster);
  fs::permissions(poster, fs::perms::owner_all);
  board.write("ONE.LOG", Call("Ann Lee") + dos_lines({P + "MAX  Input timeout", OffLine("Ann Lee")}) +
                             Call("Bob Roe"));
}

// The run killed at every call of each kind that changes the disk, then a
// run without kills: no warning goes out twice, at most one is in doubt and
// named so, and the counts are those of one run.
TEST(Journal, RunKilledAnywhereNeverPostsAWarningTwice) {
  Board clean(kWarningConfig);
  MakeWarningBoard(clean);
  const auto calls = clean.calls();
  Board reference(kWarningConfig);
  MakeWarningBoard(reference);
  reference.run();
  const std::map<std::string, int> all = PostsOf(reference);
  ASSERT_EQ(all.size(), 3u);
  const std::string table = reference.read("HANGSTAT.DAT");
  int points = 0, inDoubt = 0;
  for (const char* kind : {"open", "write", "sync", "rename", "remove"}) {
    for (int n = 1; n <= calls.at(kind); ++n) {
      const std::string fault = std::string(kind) + ":" + std::to_string(n) + ":KILL";
      SCOPED_TRACE(fault);
      Board board(kWarningConfig);
      MakeWarningBoard(board);
      board.expectExit = -1;
      board.run(fault);
      board.expectExit = 0;
      const std::string out = board.run().out;
      ++points;
      const int named = Count(out, " may not have been posted: a run was stopped while posting it.");
      inDoubt += named;
      EXPECT_LE(named, 1) << out;
      const std::map<std::string, int> sent = PostsOf(board);
      int missing = 0;
      for (const auto& [warning, times] : all) {
        EXPECT_LE(sent.count(warning) ? sent.at(warning) : 0, 1) << warning;
        if (!sent.count(warning)) ++missing;
      }
      EXPECT_LE(missing, named) << out;
      EXPECT_EQ(board.read("HANGSTAT.DAT"), table) << out;
      EXPECT_FALSE(board.has("ONE.LOG") || !board.journalEmpty());
    }
  }
  EXPECT_GT(points, 20);
  EXPECT_GT(inDoubt, 0);
}

}  // namespace

namespace {

// A HANGSTAT.JNL that is not a file of ours is neither read nor removed nor
// written through: the run stops with one line and touches nothing.
TEST(Journal, AJournalThatIsNotOursStopsTheRunAndIsLeftAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "links are a POSIX board's";
#else
  const std::string precious = "HANGSTAT JOURNAL 2\r\nMARK 1 2 3 4 3 4 ONE.LOG\r\n";
  const struct {
    const char* what;
    void (*make)(const Board&);
  } cases[] = {
      {"a symbolic link",
       [](const Board& b) { fs::create_symlink(b.root.file("precious.txt"), b.file("hangstat.jnl")); }},
      {"a file with another hard link",
       [](const Board& b) { fs::create_hard_link(b.root.file("precious.txt"), b.file("HANGSTAT.JNL")); }},
      {"a directory", [](const Board& b) { fs::create_directory(b.file("HANGSTAT.JNL")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    testsupport::write_file(board.root.file("precious.txt"), precious);
    board.write("ONE.LOG", Call("Ann Lee"));
    c.make(board);
    board.expectExit = 1;
    auto r = board.run();
    EXPECT_TRUE(Contains(r.out, " HANGSTAT.JNL is not this program's journal (")) << r.out;
    EXPECT_EQ(testsupport::read_file(board.root.file("precious.txt")), precious);
    EXPECT_TRUE(board.has("ONE.LOG"));
    EXPECT_FALSE(board.has("HANGSTAT.DAT"));
  }
#endif
}

}  // namespace

namespace {

// A run as root (a sysop trying something once with sudo) makes the journal
// as the table's owner, so that the board's own runs can go on with it.
TEST(Journal, AJournalMadeByRootBelongsToTheTablesOwner) {
#ifdef _WIN32
  GTEST_SKIP() << "no owners on this host";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Board board;
  board.write("HANGSTAT.DAT", "\"Ann Lee\",1,0,0,0,0,0,0\r\n");
  ASSERT_EQ(::chown(board.file("HANGSTAT.DAT").c_str(), 65534, 65534), 0);
  board.write("ONE.LOG", Call("Ann Lee"));
  StopAtTheDeletion(board);
  struct stat st {};
  ASSERT_EQ(::stat(board.file("HANGSTAT.JNL").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  board.append("ONE.LOG", Call("Bob Roe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "\"Ann Lee\",2,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n");
#endif
}

}  // namespace

namespace {

// A warning the poster refused (status 1) stays due: a run stopped after it
// and before its save leaves it to the next run, which posts it, once.
TEST(Journal, AWarningThePosterRefusedStaysDueAfterAStop) {
  Board probe(kWarningConfig);
  MakeWarningBoard(probe);
  const int syncs = probe.calls().at("sync");
  int stops = 0;
  for (int n = 1; n <= syncs; ++n) {
    SCOPED_TRACE(n);
    Board board(kWarningConfig);
    MakeWarningBoard(board);
    auto first = testsupport::run(
        testsupport::test_program("hangstat"), {"-KMAX"}, board.dir,
        {{"PLATFORM_FAULTS", "sync:" + std::to_string(n) + ":KILL"},
         {"POSTER_FAIL", "Input Timeouts"}});
    const std::string journal = board.read("HANGSTAT.JNL");
    if (!Contains(journal, "WARN I 1 Ann Lee\r\nFAILED\r\n") || !board.read("HANGSTAT.DAT").empty())
      continue;
    ++stops;
    const std::string out = board.run().out;
    EXPECT_FALSE(Contains(out, "(Input Timeouts) may not have been posted")) << out;
    const auto sent = PostsOf(board);
    // Handed over twice: refused by the stopped run's poster, then posted.
    EXPECT_EQ(sent.count("Ann Lee / Input Timeouts") ? sent.at("Ann Lee / Input Timeouts") : 0, 2);
    EXPECT_EQ(sent.at("Ann Lee / Carrier Drops"), 1);
    EXPECT_EQ(board.read("HANGSTAT.DAT"),
              "\"Ann Lee\",1,1,0,1,1,0,2\r\n\"Bob Roe\",1,0,0,1,0,0,1\r\n");
  }
  EXPECT_GT(stops, 0);
}

}  // namespace

namespace {

// The journal an earlier release left when it was stopped between its save
// and its deletions (it knew logs by file and size): the next run finishes
// it, counting of the grown log only what was added.
TEST(Journal, AJournalOfTheEarlierLayoutIsFinished) {
  Board board({"MAXLOG ONE.LOG", "MAXLOG TWO.LOG"});
  const std::string dat = "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n";
  board.write("HANGSTAT.DAT", dat);
  board.write("ONE.LOG", Call("Ann Lee"));
  board.write("TWO.LOG", Call("Bob Roe"));
  auto numbers = [&](const std::string& name) {
    const platform::FileFacts f = platform::file_facts(board.file(name));
    return std::to_string(f.id.device) + " " + std::to_string(f.id.inode) + " " +
           std::to_string(f.size);
  };
  board.write("HANGSTAT.JNL", "HANGSTAT JOURNAL 1\r\nTABLE " + numbers("HANGSTAT.DAT") + " " +
                                  std::to_string(hangstat::Checksum(dat)) + "\r\nLOG " +
                                  numbers("ONE.LOG") + " ONE.LOG\r\nLOG " + numbers("TWO.LOG") +
                                  " TWO.LOG\r\nEND\r\n");
  board.append("ONE.LOG", Call("Cy Poe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"), dat + "\"Cy Poe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG") || board.has("TWO.LOG") || !board.journalEmpty());
}

}  // namespace

namespace {

// In a door log the counts may end only where no door user waits for a
// hang-up: the hang-up that follows a kept log's mark is taken off the user
// whose entering record lies before it.
TEST(Journal, DoorHangUpAfterTheMarkIsTakenOffItsUser) {
  Board board({"MAXLOG ONE.LOG", "BLUEWAVE BW.LOG"});
  board.args = {"-KMAX", "-KBLU"};
  const std::string log = Call("Ann Lee") + Call("Ann Lee");
  const std::string door = dos_lines({P + "BWMX Ann Lee entering The Blue Wave Mail Door"});
  board.expectExit = -1;
  bool kept = false;
  for (int n = 1; n <= 4 && !kept; ++n) {
    board.write("ONE.LOG", log);
    board.write("BW.LOG", door);
    if (board.has("HANGSTAT.DAT")) fs::remove(board.file("HANGSTAT.DAT"));
    board.run("remove:" + std::to_string(n) + ":EIO");
    kept = board.has("BW.LOG") && board.read("HANGSTAT.DAT") == "\"Ann Lee\",2,0,0,0,0,0,0\r\n";
  }
  ASSERT_TRUE(kept);
  board.expectExit = 0;
  // A door log is read only by a run with calls to count: the board logs one.
  board.append("BW.LOG", dos_lines({P + "BWMX User Hanging up through door"}));
  board.append("ONE.LOG", Call("Bob Roe"));
  board.run();
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("BW.LOG") || board.has("ONE.LOG") || !board.journalEmpty());
}

}  // namespace

namespace {

// The journal is made once and then written over: every later run keeps the
// same file and leaves it empty, and a run with nothing to record leaves it
// as it is.
TEST(Journal, TheJournalStaysTheSameFileAndIsLeftEmpty) {
  Board board;
  board.write("ONE.LOG", Call("Ann Lee"));
  board.run();
  ASSERT_TRUE(board.has("HANGSTAT.JNL"));
  EXPECT_EQ(board.read("HANGSTAT.JNL"), "");
  const platform::FileId made = platform::file_facts(board.file("HANGSTAT.JNL")).id;
  for (const char* who : {"Bob Roe", "Cy Poe"}) {
    SCOPED_TRACE(who);
    board.write("ONE.LOG", Call(who));
    board.run();
    EXPECT_FALSE(board.has("ONE.LOG"));
    EXPECT_EQ(platform::file_facts(board.file("HANGSTAT.JNL")).id, made);
    EXPECT_EQ(board.read("HANGSTAT.JNL"), "");
  }
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n"
            "\"Cy Poe\",1,0,0,0,0,0,0\r\n");
}

// A power cut can take the emptying of the journal after the deletions were
// on disk (and the line that kept its marks): the journal still names the
// table in place and the logs it deleted. The next run finds that step
// finished: the board's new log is counted as a new one, without a word.
TEST(Journal, AFinishedSaveThatAPowerCutBringsBackIsDropped) {
  Board board;
  board.write("ONE.LOG", Call("Ann Lee"));
  board.expectExit = -1;
  board.run("truncate:1:KILL");  // the journal's emptying, the run's last step
  board.expectExit = 0;
  std::string journal = board.read("HANGSTAT.JNL");
  ASSERT_FALSE(board.has("ONE.LOG"));
  ASSERT_TRUE(Contains(journal, "\r\nEND\r\nKEPT\r\n")) << journal;
  journal.erase(journal.find("KEPT\r\n"));
  board.write("HANGSTAT.JNL", journal);
  board.write("ONE.LOG", Call("Bob Roe"));
  auto r = board.run();
  EXPECT_FALSE(Contains(r.out, "is not the log the last run kept")) << r.out;
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"Ann Lee\",1,0,0,0,0,0,0\r\n\"Bob Roe\",1,0,0,0,0,0,0\r\n");
  EXPECT_FALSE(board.has("ONE.LOG"));
  EXPECT_TRUE(board.journalEmpty());
}

}  // namespace
