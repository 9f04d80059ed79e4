// Tests of the BBS log scanner.
#include "hangstat/bbs_log.h"

#include <gtest/gtest.h>

#include <random>

#include "hangstat/log_markers.h"
#include "hangstat/tally.h"
#include "hangstat/tests/board.h"
#include "hangstat/text_ops.h"
#include "platform/text.h"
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
  // Long names are shown by their ends and length.
  const std::string shown = e.name.size() <= 40
                                ? e.name
                                : e.name.substr(0, 16) + "..." + e.name.substr(e.name.size() - 16) +
                                      "(" + std::to_string(e.name.size()) + ")";
  return os << '{' << shown << ' ' << e.dropped << e.timedOut << e.leeched << '}';
}

std::vector<Entry> Completed(const Run& run) {
  std::vector<Entry> out;
  for (int i = 0; i + 1 < run.currentEntry; ++i) {
    const DayEntry& d = run.day[i];
    out.push_back({d.name, d.dropped, d.timedOut, d.leeched});
  }
  return out;
}

std::vector<Entry> ScanFile(const std::vector<std::string>& lines);

// Runs check() once with each search width this machine runs.
template <class Check>
void EachSearchWidth(Check check) {
  for (const SearchWidth width : kSearchWidths) {
    if (!SearchWidthRuns(width)) continue;
    const UsingSearchWidth use(width);
    SCOPED_TRACE(::testing::Message() << "width " << static_cast<unsigned>(width));
    check();
  }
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
      {"a call dropped by a begin line, then an event of the next call",
       {Event("Input timeout"), Event("Begin, v3.00"), OffLine("Ann Lee"),
        Event("Caller dropped carrier"), OffLine("Bob")},
       {{"Bob", 1, 0, 0}}},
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
  for (const auto& c : cases) {
    EXPECT_EQ(Scan(c.lines), c.entries) << c.what;
    // The same lines read from a log, where each line's markers come from
    // the search over the whole buffer.
    EachSearchWidth([&] { EXPECT_EQ(ScanFile(c.lines), c.entries) << c.what; });
  }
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

// The scanner's rules over whole lines of any length, with the name cut to
// the kept bytes: what a line longer than those must give.
std::vector<Entry> Reference(const std::vector<std::string>& lines) {
  std::vector<Entry> done;
  Entry open{};
  bool pending = false;
  auto at = [](const std::string& line, const char* marker) {
    const std::size_t k = line.find(marker);
    return k == std::string::npos ? 0L : static_cast<long>(k) + 1;
  };
  for (const std::string& line : lines) {
    if (at(line, "Attempted Leech Zmodem download!")) {
      open.leeched = 1, pending = true;
    } else if (at(line, "Input timeout")) {
      open.timedOut = 1, pending = true;
    } else if (at(line, "Caller dropped carrier")) {
      open.dropped = 1, pending = true;
    } else if (at(line, "Begin,") || at(line, " MAX  End")) {
      open = {}, pending = false;
    }
    if (pending && at(line, "off-line. ")) {
      const long p = at(line, "MAX");
      const long q = at(line, "off-line. ");
      open.name = CleanName(
          Cut(line, p + 4, std::min<long>(q - 23, static_cast<long>(platform::kKeepBytes))));
      done.push_back(open);
      open = {}, pending = false;
    }
  }
  return done;
}

std::vector<Entry> ScanFile(const std::vector<std::string>& lines) {
  testing::ScratchBoard board;
  board.write("LONG.LOG", testsupport::dos_lines(lines));
  hangstat::Run run;
  ScanBbsLog(run, "LONG.LOG");
  return Completed(run);
}

TEST(ScanBbsLog, LongLinesAreScannedWhole) {
  const std::size_t n = platform::kKeepBytes;
  const std::string x(n, 'x');
  const std::string drop = "Caller dropped carrier";
  const std::string big(n + 100, 'a');
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<Entry> want;
  } cases[] = {
      {"event far past the kept bytes", {x + x + drop + x, OffLine("Ann")}, {{"Ann", 1, 0, 0}}},
      {"event across the end of the kept bytes",
       {x.substr(0, n - 10) + drop + x, OffLine("Ann")},
       {{"Ann", 1, 0, 0}}},
      {"off-line far past the kept bytes",
       {Event(drop), P + "MAX  Bob " + x + x + "off-line. "},
       {{"Bob " + x.substr(0, n - 5), 1, 0, 0}}},
      {"name longer than the kept bytes",
       {Event(drop), OffLine(big)},
       {{big.substr(0, n - 1), 1, 0, 0}}},
      {"tag only past the kept bytes",
       {Event(drop), x + "MAX  Cy off-line. "},
       {{"Cy off-line.", 1, 0, 0}}},
      {"begin far past the kept bytes", {Event(drop), x + x + "Begin,", OffLine("Dee")}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reference(c.lines), c.want) << c.what;
    EXPECT_EQ(ScanFile(c.lines), c.want) << c.what;
  }
}

// Markers and tags at random places around the end of the kept bytes, in
// lines up to three times as long: the scan gives what the whole lines give.
TEST(ScanBbsLog, LongLinesMatchWholeLinesAtRandom) {
  const std::size_t n = platform::kKeepBytes;
  const char* pieces[] = {
      "Caller dropped carrier",           "Input timeout", "off-line. ", "MAX",
      "Attempted Leech Zmodem download!", "Begin,",        " MAX  End",  "  Ann Lee "};
  std::mt19937 random(15);
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    std::string line;
    const std::size_t length = random() % (3 * n);
    while (line.size() < length) {
      const std::size_t near = (random() % 3) * n;  // 0, n or 2n
      const std::size_t to = near + random() % 64;
      if (to > line.size() + 40) line.append(to - 40 - line.size(), 'y');
      line += pieces[random() % std::size(pieces)];
      line.append(random() % 50, ' ');
      if (random() % 4 == 0) line.append(random() % n, 'z');
    }
    lines.push_back(line);
  }
  const auto want = Reference(lines);
  EXPECT_GT(want.size(), 5u);
  const auto got = ScanFile(lines);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "entry " << i;
}

// The read buffers end at every byte of a call's lines, and at bytes of a
// line longer than the kept bytes, on logs with each kind of line end: the
// scan of the file gives what its whole lines give.
TEST(ScanBbsLog, LinesAcrossReadBufferEdgesOnEveryLineEnd) {
  const std::size_t n = platform::kKeepBytes;  // also the reader's buffer
  const std::string drop = "Caller dropped carrier";
  const std::vector<std::string> call = {
      Event("Begin, v3.00"), Event(drop),
      OffLine("Ann Lee"),    Event("Input timeout"),
      OffLine("Bob"),        std::string(n - 10, 'y') + drop + std::string(n, 'z'),
      OffLine("Cy"),         Event("Attempted Leech Zmodem download!"),
      OffLine("Dee")};
  // The edges pass the lines before the long one and into it; the last
  // buffer's edge moves over the lines after it.
  std::size_t shortBytes = 40;
  for (std::size_t i = 0; i < 5; ++i) shortBytes += call[i].size() + 2;
  EachSearchWidth([&] {
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
      for (std::size_t k = 1; k <= shortBytes; ++k) {
        // The first line puts the call's start k bytes before the first
        // buffer's end.
        std::vector<std::string> lines = {std::string(n - k - eol.size(), 'f')};
        lines.insert(lines.end(), call.begin(), call.end());
        std::string bytes;
        for (const auto& line : lines) bytes += line + eol;
        if (k % 2 == 1) bytes.resize(bytes.size() - eol.size());  // the last line without an end
        testing::ScratchBoard board;
        board.write("EDGE.LOG", bytes);
        hangstat::Run run;
        ScanBbsLog(run, "EDGE.LOG");
        ASSERT_EQ(Completed(run), Reference(lines)) << "edge " << k << " before the call";
      }
    }
  });
  EXPECT_EQ(Reference(call).size(), 4u);
}

// Each fill of the day table is folded into the totals, which come out as
// those of one merge of every call after the scan.
TEST(ScanBbsLog, FullDayTableIsFoldedIntoTheTotals) {
  testing::ScratchBoard board;
  board.write("HANGSTAT.DAT", "\"USER 7\",3,0,0,0,0,0,0\r\n");
  hangstat::Run run;
  hangstat::Run unlimited;
  const char* events[] = {"Caller dropped carrier", "Input timeout",
                          "Attempted Leech Zmodem download!"};
  for (int i = 0; i < 3 * kMaxDayEntries + 7; ++i) {
    const std::string name = "User " + std::to_string(i % 700);
    ScanBbsLine(run, Event(events[i % 3]));
    ScanBbsLine(run, OffLine(name));
    unlimited.day.back() = DayEntry{name, i % 3 == 0, i % 3 == 1, i % 3 == 2};
    unlimited.day.emplace_back();
    ++unlimited.currentEntry;
  }
  ScanBbsLine(run, Event("Caller dropped carrier"));  // a call that never ends
  unlimited.day.back().dropped = 1;
  EXPECT_TRUE(run.tallyLoaded);
  EXPECT_LE(run.day.size(), static_cast<std::size_t>(kMaxDayEntries));
  FoldDay(run);
  LoadTally(unlimited);
  ASSERT_EQ(run.tally.size(), unlimited.tally.size());
  ASSERT_EQ(run.tally.size(), 701u);  // USER 7 (User 7 calls too), the blank row, 699 callers
  for (std::size_t i = 0; i < run.tally.size(); ++i) {
    const TallyRow& a = run.tally[i];
    const TallyRow& b = unlimited.tally[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ((std::vector<float>{a.drops, a.timeouts, a.leech}),
              (std::vector<float>{b.drops, b.timeouts, b.leech}))
        << a.name;
  }
}

}  // namespace
}  // namespace hangstat
