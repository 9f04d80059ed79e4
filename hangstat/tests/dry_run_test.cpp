// End-to-end runs of hangstat --dry-run: the board's tree is as it was to the
// byte, the mode and the time stamp; what it shows is what the real run then
// does; its status says whether a real run would stop or leave work undone;
// a journal left by a stopped run is shown; a run under way is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/fs.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::dos_lines;

const std::string P = "+ 01 Jun 21:45:02 ";

// Builds the log lines of one complete call. The event comes first and the off-line line after it
// says whose it was; joining several results gives a log of several calls, as in Call("Ann Lee") +
// Call("Bob Roe").
std::string Call(const std::string& name, const std::string& event = "Caller dropped carrier") {
  return dos_lines({P + "MAX  " + event, P + "MAX  " + name + " off-line. Calls=1"});
}

// Every entry under a directory (itself included): kind, bytes, mode and
// modification time, by path.
std::map<std::string, std::string> Tree(const std::string& dir) {
  // Two of these maps are equal only if no entry was added, removed, rewritten or touched, so a
  // rewrite with the same bytes still shows through its time stamp.
  std::map<std::string, std::string> tree;
  auto facts = [](const fs::path& p) {
    std::ostringstream s;
    // symlink_status describes a link itself and not its target, so a link replaced by a regular
    // file would show up as a change of kind.
    const fs::file_status st = fs::symlink_status(p);
    s << static_cast<int>(st.type()) << " " << static_cast<int>(st.permissions()) << " "
      << fs::last_write_time(p).time_since_epoch().count();
    if (fs::is_regular_file(st)) s << " " << testsupport::read_file(p.string());
    return s.str();
  };
  // The directory's own time stamp is kept too. Creating a file in it and removing it again leaves
  // the list of entries as it was but normally moves that stamp.
  tree["."] = facts(dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    tree[fs::relative(entry.path(), dir).generic_string()] = facts(entry.path());
  return tree;
}

// The dry run's notes: the lines of each heading after "Dry run:".
std::map<std::string, std::vector<std::string>> Notes(const std::string& out) {
  std::map<std::string, std::vector<std::string>> notes;
  // When there is no " Dry run:" part, find gives npos and min turns it into the length of the
  // text. The stream is then empty and so is the result, where substr with npos would throw.
  std::istringstream in(out.substr(std::min(out.size(), out.find(" Dry run:"))));
  std::string line, heading;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Notes are indented by three spaces and headings by one. The longer indent has to be tested
    // first, since a note also begins with one space and would otherwise be taken for a heading.
    if (line.rfind("   ", 0) == 0)
      notes[heading].push_back(line.substr(3));
    else if (line.rfind(" ", 0) == 0)
      heading = line.substr(1);
  }
  return notes;
}

// A note's file name as configured, as a path below the board.
std::string NotedPath(const std::string& note) {
  // Cuts the remark in brackets, if there is one, and turns the separators round: a note that
  // starts with "RPT\X.TXT (" gives RPT/X.TXT, the form of the keys of Tree. Without " (" the
  // whole note is the name.
  std::string name = note.substr(0, note.find(" ("));
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Counts per user in a statistics file: drops, time-outs, leech.
std::map<std::string, std::vector<long>> Table(const std::string& text) {
  std::map<std::string, std::vector<long>> table;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The search starts behind the opening quote. For "Ann Lee",1,0,0 the closing quote is at
    // index 8 and the counts begin at index 10, past the quote and the comma. A line without a
    // closing quote is skipped before that sum is made.
    const auto close = line.find('"', 1);
    if (line.empty() || line[0] != '"' || close == std::string::npos) continue;
    std::istringstream counts(line.substr(close + 2));
    // Only the first three of the seven counts are read. The other four, which concern warnings
    // already sent, may differ without making two tables unequal.
    std::vector<long> n(3);
    char comma;
    counts >> n[0] >> comma >> n[1] >> comma >> n[2];
    table[line.substr(1, close - 1)] = n;
  }
  return table;
}

// "Carol King: 1 carrier drop, 3 input time-outs" as {1, 3, 0}.
std::map<std::string, std::vector<long>> AddedCounts(const std::vector<std::string>& notes) {
  std::map<std::string, std::vector<long>> added;
  const char* kinds[] = {"carrier drop", "input time-out", "leech attempt"};
  for (const std::string& note : notes) {
    // The last ": " is taken, so a user name that contains one stays whole. Each note must hold
    // this separator, since substr throws on npos.
    const auto colon = note.rfind(": ");
    std::vector<long> n(3);
    for (int k = 0; k < 3; ++k) {
      std::smatch m;
      // Searching only behind the name keeps digits in a user name from being read as a count.
      const std::string rest = note.substr(colon);
      // The kinds are written in the singular and match the plural as well, because the pattern
      // need not reach the end of the word. A kind that is not mentioned keeps its 0.
      if (std::regex_search(rest, m, std::regex("(\\d+) " + std::string(kinds[k]))))
        n[k] = std::stol(m[1]);
    }
    added[note.substr(0, colon)] = n;
  }
  return added;
}

// Who the stand-in poster was handed a warning for, and of what kind.
std::multiset<std::string> Posted(const std::string& board) {
  // A multiset, so that the same warning posted twice does not pass for one.
  std::multiset<std::string> sent;
  const fs::path place = fs::path(board) / "posted";
  // The folder is missing when the poster was never called, which counts as no warnings sent.
  if (!fs::is_directory(place)) return sent;
  for (const auto& entry : fs::directory_iterator(place)) {
    std::istringstream cfg(testsupport::read_file((entry.path() / "cfg").string()));
    std::string line, to, subject;
    while (std::getline(cfg, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("TO ", 0) == 0) to = line.substr(3);
      if (line.rfind("SUBJECT ", 0) == 0) subject = line.substr(8);
    }
    // Has the form of a dry run note up to its ", count", so the two sets can be compared
    // directly.
    sent.insert(to + ": " + subject);
  }
  return sent;
}

struct Board {
  Board() { fs::create_directory(dir); }
  std::string file(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    testsupport::write_file(file(name), bytes);
  }
  std::string read(const std::string& name) const { return testsupport::read_file(file(name)); }
  void poster() const {
    const std::string to = file(testsupport::executable_name("quiller"));
    fs::copy_file(testsupport::test_program("stand_in_poster"), to);
    fs::permissions(to, fs::perms::owner_all);
  }
  testsupport::RunResult run(std::vector<std::string> args, bool dry,
                             const std::string& faults = {}) const {
    // The option goes in front and the rest of the arguments stay the same, so a dry run and a
    // real run can be compared on equal terms.
    if (dry) args.insert(args.begin(), "--dry-run");
    std::map<std::string, std::string> env;
    // The fault has to strike inside the child process, so it is passed through the environment.
    // The variable is left out altogether when no fault is asked for.
    if (!faults.empty()) env["PLATFORM_FAULTS"] = faults;
    return testsupport::run(testsupport::test_program("hangstat"), args, dir, env);
  }
  // A dry run, which must leave every entry as it was.
  testsupport::RunResult dryRun(const std::vector<std::string>& args) const {
    const auto before = Tree(dir);
    auto r = run(args, true);
    // A changed tree is reported without ending the test, and the caller still gets the result to
    // check.
    EXPECT_EQ(Tree(dir), before) << r.out;
    return r;
  }

  // Must stay declared before dir: members are initialized in order of declaration, and dir is
  // derived from it. The constructor's body then creates the folder.
  testsupport::TempDir root;
  std::string dir = root.file("board");
};

// The example board, and the report fixture with its folders of their own.
void ExampleBoard(const Board& board) {
  // Copies the contents of the example folder into the existing board directory, subfolders
  // included.
  fs::copy(std::string(BBS_SOURCE_DIR) + "/example", board.dir, fs::copy_options::recursive);
  board.poster();
}
void ReportsBoard(const Board& board) {
  // copy_file takes files only, so the fixture folder must stay flat. The folders the
  // configuration refers to are created separately below.
  for (const auto& entry : fs::directory_iterator(std::string(BBS_TEST_DIR) + "/reports/board"))
    fs::copy_file(entry.path(), board.file(entry.path().filename().string()));
  for (const char* folder : {"RPT", "MISC", "MAIL"}) fs::create_directory(board.file(folder));
  // MSGPATH names the base without an extension, and the .sqd and .sqi files together make it one.
  // Empty files are enough here.
  board.write("MAIL/NETMAIL.sqd", "");
  board.write("MAIL/NETMAIL.sqi", "");
  board.write("HANGSTAT.CFG",
              dos_lines({"SYSOP John Sysop", "BBSNAME The Example Board", "REPORT TYPE MEC",
                         "MAXLOG MAX.LOG", "HEADERFILE HDR.BBS", "MECPATH MISC\\",
                         "REPORT PATH RPT\\", "ADDRESS 1:234/56", "MSGPATH MAIL\\NETMAIL",
                         "CDTHRESHOLD 3", "CDCONTENT CD.TXT", "TOTHRESHOLD 2",
                         "TOCONTENT TO.TXT", "LZTHRESHOLD 1", "LZCONTENT LZ.TXT"}));
  board.poster();
}

TEST(DryRun, ChangesNothingAndShowsWhatTheRealRunThenDoes) {
  for (auto make : {ExampleBoard, ReportsBoard}) {
    Board board;
    make(board);
    // The dry run has to come first, as the real run uses up what it describes: it deletes the
    // logs and adds to the table.
    const auto dry = board.dryRun({"-KMAX", "-KBLU"});
    SCOPED_TRACE(dry.out);
    EXPECT_EQ(dry.exit_code, 0);
    EXPECT_FALSE(testsupport::exists(board.file("HANGSTAT.LCK")));
    auto notes = Notes(dry.out);
    // Both lists must hold something, or the comparisons further down could succeed with nothing
    // on either side.
    ASSERT_FALSE(notes["post these warnings:"].empty());
    ASSERT_FALSE(notes["delete these logs:"].empty());

    const auto before = Tree(board.dir);
    const auto tableBefore = Table(board.read("HANGSTAT.DAT"));
    const auto real = board.run({"-KMAX", "-KBLU"}, false);
    EXPECT_EQ(real.exit_code, dry.exit_code) << real.out;
    // The screen up to the notes is the real run's.
    EXPECT_EQ(real.out, dry.out.substr(0, dry.out.find(" Dry run:")));

    // The same warnings.
    std::multiset<std::string> shown;
    // A note goes on with ", count" and the figure, which the poster's TO and SUBJECT lines do not
    // give, so it is cut there.
    for (const std::string& note : notes["post these warnings:"])
      shown.insert(note.substr(0, note.find(", count")));
    EXPECT_EQ(Posted(board.dir), shown);

    // The same counts.
    std::map<std::string, std::vector<long>> added;
    for (const auto& [name, now] : Table(board.read("HANGSTAT.DAT"))) {
      // A user without a row before the run counts as 0, 0, 0. A new user's whole counts are thus
      // the increase, and rows that did not change are left out, as they are in the notes.
      const auto was = tableBefore.count(name) ? tableBefore.at(name) : std::vector<long>(3);
      if (now != was) added[name] = {now[0] - was[0], now[1] - was[1], now[2] - was[2]};
    }
    EXPECT_EQ(AddedCounts(notes["add these counts:"]), added);

    // The same deletions, and every file changed or new is one it named.
    const auto after = Tree(board.dir);
    std::set<std::string> deleted, written, named;
    for (const auto& [path, facts] : before)
      if (!after.count(path)) deleted.insert(path);
    for (const auto& [path, facts] : after)
      if (fs::is_regular_file(board.file(path)) && path.rfind("posted", 0) != 0 &&
          (!before.count(path) || before.at(path) != facts))
        written.insert(path);
    std::set<std::string> shownDeleted;
    for (const std::string& note : notes["delete these logs:"])
      shownDeleted.insert(NotedPath(note));
    EXPECT_EQ(deleted, shownDeleted);
    for (const std::string& note : notes["write these files:"]) {
      // The poster's files are gone once the run is done; the journal stays.
      if (note.find("removed after it") != std::string::npos) continue;
      named.insert(NotedPath(note));
    }
    // Equality works both ways: a file written without being named fails the test, and so does one
    // that was named but never written.
    EXPECT_EQ(written, named);
  }
}

// A board of one log with two warnings due, and what each case breaks.
struct StatusCase {
  const char* what;
  int status;  // of the dry run, and of the real run after it
  std::vector<std::string> config;
  // A plain function pointer, so the lambdas in the table cannot capture anything and have to do
  // their damage through the board they are given.
  void (*spoil)(const Board&);
  bool posixOwners = false;  // needs a host where a mode keeps this user out
};

// With both thresholds at 1, a single carrier drop and a single time-out are each enough for a
// warning.
const std::vector<std::string> kConfig = {"SYSOP John Sysop",     "MAXLOG ONE.LOG",
                                          "ADDRESS 1:234/56",     "MSGPATH MAIL\\NETMAIL",
                                          "CDTHRESHOLD 1",        "CDCONTENT CD.TXT",
                                          "TOTHRESHOLD 1",        "TOCONTENT TO.TXT",
                                          "REPORT PATH RPT\\"};

// Lays out a board on which, under kConfig, each step can succeed: both templates, the message
// base, the report folder and the poster are there. A case then takes one of them away.
void WarningBoard(const Board& board, const std::vector<std::string>& config) {
  board.write("HANGSTAT.CFG", dos_lines(config));
  board.write("CD.TXT", "You dropped carrier %N times.\r\n");
  board.write("TO.TXT", "You timed out %N times.\r\n");
  fs::create_directory(board.file("MAIL"));
  fs::create_directory(board.file("RPT"));
  board.write("MAIL/NETMAIL.sqd", "");
  board.write("MAIL/NETMAIL.sqi", "");
  board.poster();
  // One event of each kind for different users, so each template has a warning that depends on it.
  // Removing TO.TXT alone leaves Bob Roe's undone.
  board.write("ONE.LOG", Call("Ann Lee") + Call("Bob Roe", "Input timeout"));
}

TEST(DryRun, StatusSaysWhetherARealRunWouldStopOrLeaveWorkUndone) {
  // The expected status is 0 when nothing would be left undone, 2 when the run gets through but a
  // warning or a report cannot be delivered, and 1 when it would stop.
  const std::vector<StatusCase> cases = {
      {"all in place", 0, kConfig, [](const Board&) {}},
      {"nothing to report", 0, kConfig, [](const Board& b) { b.write("ONE.LOG", ""); }},
      {"a template missing", 2, kConfig, [](const Board& b) { fs::remove(b.file("TO.TXT")); }},
      {"no base where MSGPATH points", 2, kConfig,
       [](const Board& b) { fs::remove(b.file("MAIL/NETMAIL.sqi")); }},
      {"a report folder missing", 2, kConfig, [](const Board& b) { fs::remove(b.file("RPT")); }},
      {"a report folder that takes no new file", 2, kConfig,
       [](const Board& b) {
         // Without the write bit the folder can still be listed and entered, but no file can be
         // created in it. This is a different failure from the missing folder in the case before.
         fs::permissions(b.file("RPT"), fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
      {"a table with a damaged line", 1, kConfig,
       [](const Board& b) { b.write("HANGSTAT.DAT", "\"Ann Lee\",1,x\r\n"); }},
      {"a board directory that takes no new file", 1, kConfig,
       [](const Board& b) {
         fs::permissions(b.dir, fs::perms::owner_read | fs::perms::owner_exec);
       },
       true},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    if (c.posixOwners) continue;
#else
    // The superuser is not held back by mode bits, so these cases would find nothing wrong and end
    // with status 0.
    if (c.posixOwners && ::geteuid() == 0) continue;
#endif
    Board board;
    WarningBoard(board, c.config);
    c.spoil(board);
    const auto dry = board.dryRun({"-KMAX"});
    EXPECT_EQ(dry.exit_code, c.status) << dry.out;
    // Runs on the same board, still spoiled, since the dry run changed nothing. One expected
    // status therefore has to fit both.
    const auto real = board.run({"-KMAX"}, false);
    EXPECT_EQ(real.exit_code, c.status) << real.out;
    // Gives the write permission back so that the temporary directory can be removed. The report
    // folder is looked for first because one case deletes it, and setting the mode of a missing
    // path throws.
    fs::permissions(board.dir, fs::perms::owner_all);
    if (fs::exists(board.file("RPT"))) fs::permissions(board.file("RPT"), fs::perms::owner_all);
  }
}

// A run stopped after its save, before it deleted the log, leaves the
// journal that names the log.
void StopBeforeTheDeletion(const Board& board) {
  // The bytes are kept because an attempt that is killed late may already have deleted the log.
  const std::string log = board.read("ONE.LOG");
  // Which removal is the log's depends on how many others the run makes before it, so the kill is
  // tried at the first, then the second, up to the sixth, until the wanted state is found.
  for (int n = 1; n <= 6; ++n) {
    // Each attempt starts without the table and journal of the one before. Otherwise their
    // contents could satisfy the test below or change what the run does.
    for (const char* name : {"HANGSTAT.DAT", "HANGSTAT.JNL"}) fs::remove(board.file(name));
    board.write("ONE.LOG", log);
    board.run({"-KMAX"}, false, "remove:" + std::to_string(n) + ":KILL");
    // All three signs are needed: a journal that names something, a log not yet deleted and a
    // table already saved.
    if (!board.read("HANGSTAT.JNL").empty() && testsupport::exists(board.file("ONE.LOG")) &&
        !board.read("HANGSTAT.DAT").empty())
      return;
  }
  // FAIL returns from this function only. The calling test goes on, already marked as failed.
  FAIL() << "no kill left the journal and the log";
}

TEST(DryRun, ShowsWhatAStoppedRunsJournalWouldMakeTheRealRunDo) {
  for (bool grown : {false, true}) {
    SCOPED_TRACE(grown ? "the log grew since" : "the log as the stopped run left it");
    Board board;
    board.write("HANGSTAT.CFG", dos_lines({"MAXLOG ONE.LOG"}));
    board.write("ONE.LOG", Call("Ann Lee") + Call("Bob Roe"));
    StopBeforeTheDeletion(board);
    // The size of the log at the moment of the stop is the length the journal is expected to give.
    // Text added behind it leaves those first bytes unchanged.
    const std::string counted = board.read("ONE.LOG");
    if (grown) board.write("ONE.LOG", counted + Call("Cy New"));
    const auto table = board.read("HANGSTAT.DAT");

    const auto dry = board.dryRun({"-KMAX"});
    EXPECT_EQ(dry.exit_code, 0) << dry.out;
    auto notes = Notes(dry.out);
    const std::vector<std::string> journal = notes["after the run stopped earlier (HANGSTAT.JNL):"];
    const std::string skip = "skip the first " + std::to_string(counted.size()) +
                             " bytes of ONE.LOG, counted before, if they are unchanged";
    // A log that grew is read from behind the counted part, so only Cy New is added before it is
    // deleted. An unchanged log has nothing left to count: it is deleted and the journal emptied.
    if (grown) {
      EXPECT_EQ(journal, std::vector<std::string>{skip}) << dry.out;
      EXPECT_EQ(notes["add these counts:"], std::vector<std::string>{"Cy New: 1 carrier drop"});
      EXPECT_EQ(notes["delete these logs:"], std::vector<std::string>{"ONE.LOG"});
    } else {
      EXPECT_EQ(journal, (std::vector<std::string>{"delete ONE.LOG: its calls are in HANGSTAT.DAT",
                                                   "empty HANGSTAT.JNL"}))
          << dry.out;
      EXPECT_TRUE(notes["add these counts:"].empty());
    }

    const auto real = board.run({"-KMAX"}, false);
    EXPECT_EQ(real.out, dry.out.substr(0, dry.out.find(" Dry run:")));
    EXPECT_FALSE(testsupport::exists(board.file("ONE.LOG")));
    EXPECT_EQ(board.read("HANGSTAT.JNL"), "");  // it stays, naming nothing
    auto now = Table(board.read("HANGSTAT.DAT"));
    auto was = Table(table);
    // The one difference allowed from the stopped run's table. Ann Lee and Bob Roe must keep their
    // counts, as a second reading of their calls would double them.
    if (grown) was["Cy New"] = {1, 0, 0};
    EXPECT_EQ(now, was);
  }
}

TEST(DryRun, NamesTheRunUnderWayAndReadsNothingWhileItWrites) {
  Board board;
  WarningBoard(board, kConfig);
  // The test process holds the lock itself, and held must live until the dry run is over. Since it
  // is taken before dryRun records the tree, the lock file belongs to both snapshots.
  auto held = platform::RunLock::take(board.file("HANGSTAT.LCK"));
  ASSERT_TRUE(held.ok());
  const auto dry = board.dryRun({"-KMAX"});
  EXPECT_EQ(dry.exit_code, 1);
  EXPECT_NE(dry.out.find(" Another run of HangStat is under way on this board: this dry run reads "
                         "nothing while it writes."),
            std::string::npos)
      << dry.out;
  // Indexing a heading that was not printed gives an empty list, so this also holds when the
  // output has no notes at all.
  EXPECT_EQ(Notes(dry.out)["add these counts:"].size(), 0u);
}

}  // namespace
