// Tests of the BBS log scanner.
#include "hangstat/bbs_log.h"

#include <gtest/gtest.h>

#include "hangstat/tests/board.h"
#include "testsupport/testsupport.h"

namespace hangstat {
namespace {

const std::string P = "+ 01 Jun 21:45:02 ";  // the 18-character prefix of a log line

std::string Event(const std::string& text) {
  return P + "MAX  " + text;
}
std::string OffLine(const std::string& name, const std::string& prefix = P) {
  return prefix + "MAX  " + name + " off-line. Calls=1, Len=3";
}

struct Entry {
  std::string name;
  int dropped, timedOut, leeched;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << '{' << e.name << ' ' << e.dropped << e.timedOut << e.leeched << '}';
}

std::vector<Entry> Completed(const Run& run) {
  std::vector<Entry> out;
  for (int i = 0; i + 1 < run.currentEntry; ++i) {
    const DayEntry& d = run.day[i];
    out.push_back({d.name, d.dropped, d.timedOut, d.leeched});
  }
  return out;
}

std::vector<Entry> Scan(const std::vector<std::string>& lines) {
  hangstat::Run run;
  for (const auto& line : lines) ScanBbsLine(run, line);
  return Completed(run);
}

TEST(ScanBbsLog, CallsWithEvents) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Entry> entries;
  } cases[] = {
      {"carrier drop",
       {Event("Caller dropped carrier"), OffLine("Ann Lee")},
       {{"Ann Lee", 1, 0, 0}}},
      {"input time-out", {Event("Input timeout"), OffLine("Ann Lee")}, {{"Ann Lee", 0, 1, 0}}},
      {"leech attempt",
       {Event("Attempted Leech Zmodem download!"), OffLine("Ann Lee")},
       {{"Ann Lee", 0, 0, 1}}},
      {"flags are set, not counted; several kinds in one call",
       {Event("Input timeout"), Event("Input timeout"), Event("Caller dropped carrier"),
        OffLine("Ann Lee")},
       {{"Ann Lee", 1, 1, 0}}},
      {"first marker of a line only: leech before drop",
       {Event("Attempted Leech Zmodem download! Caller dropped carrier"), OffLine("Ann Lee")},
       {{"Ann Lee", 0, 0, 1}}},
      {"a begin line drops the call",
       {Event("Input timeout"), Event("Begin, v3.00"), OffLine("Ann Lee")},
       {}},
      {"an end line drops the call",
       {Event("Input timeout"), Event("End, v3.00"), OffLine("Ann Lee")},
       {}},
      {"no event, no entry", {OffLine("Ann Lee")}, {}},
      {"letter case of markers counts", {Event("caller dropped carrier"), OffLine("Ann Lee")}, {}},
      {"an off-line line with nothing pending between two calls",
       {Event("Caller dropped carrier"), OffLine("Ann Lee"), OffLine("Bob"), Event("Input timeout"),
        OffLine("Bob")},
       {{"Ann Lee", 1, 0, 0}, {"Bob", 0, 1, 0}}},
      {"an event on the off-line line itself completes the call",
       {P + "MAX  Ann Lee off-line. Caller dropped carrier"},
       {{"Ann Lee", 1, 0, 0}}},
      {"20-character prefix takes two more characters",
       {Event("Caller dropped carrier"), OffLine("Ann Lee", P + "  ")},
       {{"Ann Lee of", 1, 0, 0}}},
      {"16-character prefix takes two fewer",
       {Event("Caller dropped carrier"), OffLine("Ann Lee", P.substr(2))},
       {{"Ann Le", 1, 0, 0}}},
      {"no MAX tag: the cut starts at position 4",
       {Event("Caller dropped carrier"), P + "Xyz  Ann Lee off-line. "},
       {{"1 Jun 21:", 1, 0, 0}}},
      {"off-line marker too early gives an empty name",
       {Event("Caller dropped carrier"), "MAX  Ann off-line. "},
       {{"", 1, 0, 0}}},
      {"quotes are dropped from the name",
       {Event("Caller dropped carrier"), OffLine("Ann \"Ace\" Lee")},
       {{"Ann Ace Lee", 1, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.lines), c.entries) << c.what;
}

TEST(ScanBbsLog, CallSpanningTwoLogs) {
  testing::ScratchBoard board;
  board.write("ONE.LOG",
              testsupport::dos_lines({Event("Begin, v3"), Event("Caller dropped carrier")}));
  // The second log uses bare LF and CR line ends.
  board.write("TWO.LOG", OffLine("Ann Lee") + "\n" + Event("End, v3") + "\r" +
                             Event("Input timeout") + "\n" + OffLine("Bob"));
  hangstat::Run run;
  ScanBbsLog(run, "one.log");
  EXPECT_TRUE(run.callerPending);
  EXPECT_EQ(run.currentEntry, 1);
  ScanBbsLog(run, "MISSING.LOG");
  ScanBbsLog(run, "TWO.LOG");
  EXPECT_EQ(Completed(run), (std::vector<Entry>{{"Ann Lee", 1, 0, 0}, {"Bob", 0, 1, 0}}));
  EXPECT_FALSE(run.callerPending);
}

TEST(ScanBbsLog, DayTableFullStopsCounting) {
  hangstat::Run run;
  for (int i = 0; i < kMaxDayEntries + 5; ++i) {
    ScanBbsLine(run, Event("Caller dropped carrier"));
    ScanBbsLine(run, OffLine("User " + std::to_string(i)));
  }
  EXPECT_EQ(run.currentEntry, kMaxDayEntries);
  EXPECT_TRUE(run.dayFullReported);
  EXPECT_EQ(run.day[kMaxDayEntries - 2].name, "User " + std::to_string(kMaxDayEntries - 2));
  EXPECT_EQ(run.day[kMaxDayEntries - 1].name, "");  // the open entry
  EXPECT_LE(run.day.size(), static_cast<std::size_t>(kMaxDayEntries));
}

}  // namespace
}  // namespace hangstat
