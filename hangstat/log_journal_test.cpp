// The journal's text: what is written reads back, a journal cut short keeps
// its whole lines (its table only with the END line), and one damaged
// before its last line names nothing.
#include "hangstat/log_journal.h"

#include <gtest/gtest.h>

namespace hangstat {
namespace {

using Outcome = WarningRecord::Outcome;

LogMark Mark(std::string name, std::uint64_t ino, std::uint64_t size, std::uint64_t counted) {
  LogMark m;
  m.name = std::move(name);
  m.id = {64768, ino};
  m.size = size;
  m.print = size * 7919;
  m.counted = counted;
  m.countedPrint = counted * 104729;
  return m;
}

WarningRecord Warning(char kind, float count, std::string name, Outcome outcome) {
  WarningRecord w;
  w.kind = kind;
  w.count = count;
  w.name = std::move(name);
  w.outcome = outcome;
  return w;
}

Journal Sample() {
  Journal j;
  j.marks = {Mark("LOGS\\MAX0601.LOG", 42, 2695, 2600)};
  j.warnings = {Warning('D', 5, "Ann Lee", Outcome::kPosted),
                Warning('L', 1, "Doe, John", Outcome::kFailed),
                Warning('I', 12, "Bob Roe", Outcome::kInFlight)};
  j.saving = true;
  j.table.id = {64768, 1234567};
  j.table.size = 188;
  j.checksum = Checksum("\"Ann Lee\",2,0,0,0,0,0,0\r\n");
  j.logs = {Mark("LOGS\\MAX0601.LOG", 42, 2900, 2900), Mark("C:\\BBS\\Door Log.TXT", 2, 0, 0)};
  return j;
}

void ExpectSameMarks(const std::vector<LogMark>& got, const std::vector<LogMark>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].size, want[i].size);
    EXPECT_EQ(got[i].print, want[i].print);
    EXPECT_EQ(got[i].counted, want[i].counted);
    EXPECT_EQ(got[i].countedPrint, want[i].countedPrint);
  }
}

TEST(Journal, ReadsBackWhatIsWritten) {
  const Journal want = Sample();
  auto back = ParseJournal(JournalText(want));
  ASSERT_TRUE(back.has_value());
  ExpectSameMarks(back->marks, want.marks);
  ASSERT_EQ(back->warnings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back->warnings[i].kind, want.warnings[i].kind);
    EXPECT_EQ(back->warnings[i].count, want.warnings[i].count);
    EXPECT_EQ(back->warnings[i].name, want.warnings[i].name);
    EXPECT_EQ(back->warnings[i].outcome, want.warnings[i].outcome);
  }
  EXPECT_TRUE(back->saving);
  EXPECT_EQ(back->table.id, want.table.id);
  EXPECT_EQ(back->table.size, 188u);
  EXPECT_EQ(back->checksum, want.checksum);
  ExpectSameMarks(back->logs, want.logs);
}

// A run stopped part way leaves its journal cut after any byte: the lines
// before the cut stand, the line cut short was never acted on, and the
// table counts only with its END line.
TEST(Journal, CutShortKeepsItsWholeLinesAndItsTableOnlyWithTheEnd) {
  const std::string text = JournalText(Sample());
  const std::size_t end = text.find("END\r\n");
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto back = ParseJournal(text.substr(0, cut));
    if (cut < text.find("\r\n") + 2) {
      EXPECT_FALSE(back.has_value());
      continue;
    }
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->saving, cut >= end + 5);
    const std::string whole = text.substr(0, text.rfind("\r\n", cut - 2) + 2);
    EXPECT_EQ(back->marks.size(), whole.find("MARK") == std::string::npos ? 0u : 1u);
    // A warning whose outcome line is cut off is in flight.
    if (whole.find("WARN D 5") != std::string::npos) {
      ASSERT_FALSE(back->warnings.empty());
      EXPECT_EQ(back->warnings[0].outcome,
                whole.find("POSTED") == std::string::npos ? Outcome::kInFlight : Outcome::kPosted);
    }
  }
  EXPECT_TRUE(ParseJournal(text)->saving);
}

TEST(Journal, DamageBeforeTheLastLineNamesNothing) {
  const std::string text = JournalText(Sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    return t.replace(t.find(from), from.size(), to);
  };
  const std::string bad[] = {
      "HANGSTAT JOURNAL 1" + text.substr(18),  // another layout
      text + "LOG 1 2 3 4 5 6 late\r\n",
      replaced("TABLE 64768", "TABLE x4768"),
      replaced("WARN D 5 Ann Lee", "WARN X 5 Ann Lee"),
      replaced("WARN D 5 Ann Lee", "WARN D 5"),
      replaced("POSTED", "POSTED\r\nPOSTED"),
      replaced("MARK 64768 42 2695 ", "MARK 64768 42 2 "),  // counted past what was read
      replaced("POSTED", "POSTED\r\nMARK 1 2 3 4 3 5 X"),  // marks come first
  };
  for (const std::string& t : bad) EXPECT_FALSE(ParseJournal(t).has_value()) << t;
  // A write that a power cut lost ahead of a later one left zero bytes.
  auto hole = ParseJournal(replaced("POSTED\r\n", std::string(8, '\0')));
  ASSERT_TRUE(hole.has_value());
  EXPECT_EQ(hole->warnings[0].outcome, Outcome::kInFlight);
  EXPECT_TRUE(hole->saving);
}

// Once the table is in place one line turns its logs into the marks: the
// warnings are in the table, and what a later run appends reads on after it.
TEST(Journal, KeptLineMakesTheTablesLogsTheMarks) {
  const Journal saved = Sample();
  const std::string text = JournalText(saved) + "KEPT\r\n";
  auto kept = ParseJournal(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->saving);
  EXPECT_TRUE(kept->warnings.empty());
  EXPECT_TRUE(kept->logs.empty());
  ExpectSameMarks(kept->marks, saved.logs);

  Journal next;
  next.warnings = {Warning('D', 2, "Cy Poe", Outcome::kInFlight)};
  next.saving = true;
  next.table = saved.table;
  next.logs = {Mark("ONE.LOG", 7, 50, 50)};
  const std::string later = JournalText(next);
  auto on = ParseJournal(text + later.substr(later.find("\r\n") + 2));
  ASSERT_TRUE(on.has_value());
  ExpectSameMarks(on->marks, saved.logs);
  ASSERT_EQ(on->warnings.size(), 1u);
  EXPECT_EQ(on->warnings[0].name, "Cy Poe");
  EXPECT_TRUE(on->saving);
  ExpectSameMarks(on->logs, next.logs);

  // Only after a whole table section.
  std::string early = JournalText(saved);
  early.insert(early.find("END\r\n"), "KEPT\r\n");
  EXPECT_FALSE(ParseJournal(early).has_value());
}

}  // namespace
}  // namespace hangstat
