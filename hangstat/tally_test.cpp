// Tests of the item reader, the statistics file and the merge of the day's
// calls.
#include "hangstat/tally.h"

#include <gtest/gtest.h>

#include "hangstat/items.h"
#include "hangstat/log_journal.h"
#include "hangstat/tests/board.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/faults.h"
#include "platform/text.h"

namespace hangstat {
namespace {

using testing::ScratchBoard;
using Names = std::vector<std::string>;

// The save as the run sequence makes it: the new file claimed before the
// reports, written at the end.
void Save(hangstat::Run& run) {
  if (PrepareSave(run)) SaveTally(run);
}

std::vector<std::string> ReadAll(const std::string& bytes, ItemKind kind) {
  ScratchBoard board;
  board.write("ITEMS", bytes);
  auto in = platform::TextReader::open("ITEMS");
  EXPECT_TRUE(in.ok());
  std::vector<std::string> items;
  std::string item;
  for (;;) {
    auto got = ReadItem(*in, item, kind);
    EXPECT_TRUE(got.ok()) << got.status().message();
    if (!got.ok() || *got == ItemRead::kEnd) break;
    items.push_back(item);
  }
  return items;
}

TEST(ReadItem, SplitsAtCommasAndLineEnds) {
  const struct {
    const char* bytes;
    ItemKind kind;
    Names items;
  } cases[] = {
      {"a,b\r\nc", ItemKind::kText, {"a", "b", "c"}},
      {"  a b  ,  c\rd\ne", ItemKind::kText, {"a b", "c", "d", "e"}},
      {"\"Doe, John\",x", ItemKind::kText, {"Doe, John", "x"}},
      {"\"A\"junk,B", ItemKind::kText, {"A", "B"}},
      {"\"two\r\nlines\"\r\nnext", ItemKind::kText, {"two\r\nlines", "next"}},
      {",,", ItemKind::kText, {"", ""}},
      {"\r\n", ItemKind::kText, {""}},
      {"a,   ", ItemKind::kText, {"a"}},
      {"3 4,5 ,6\r\n7", ItemKind::kNumber, {"3", "4", "5", "6", "7"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes, c.kind), c.items) << c.bytes;
}

// Of a longer item the first kKeepBytes bytes are kept; blanks at the end of
// what is kept are dropped only when nothing but blanks was passed over.
TEST(ReadItem, LongItemsKeepTheirFirstBytes) {
  const std::size_t n = platform::kKeepBytes;
  const std::string a(n - 2, 'a');
  const struct {
    std::string bytes;
    Names items;
  } cases[] = {
      {a + "     ,next", {a, "next"}},
      {a + "   x,next", {a + "  ", "next"}},
      {"\"" + a + "bcdef\",next", {a + "bc", "next"}},
      {std::string(3 * n, 'z') + "\r\nnext", {std::string(n, 'z'), "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.bytes, ItemKind::kText), c.items);
}

hangstat::Run WithDay(std::vector<DayEntry> complete, DayEntry open = {}) {
  hangstat::Run run;
  run.day = std::move(complete);
  run.day.push_back(std::move(open));
  run.currentEntry = static_cast<int>(run.day.size());
  return run;
}

void ExpectRow(const TallyRow& row, const std::string& name, float drops, float timeouts,
               float leech) {
  EXPECT_EQ(row.name, name);
  EXPECT_EQ(row.drops, drops) << name;
  EXPECT_EQ(row.timeouts, timeouts) << name;
  EXPECT_EQ(row.leech, leech) << name;
}

TEST(LoadTally, MissingFileIsCreatedEmptyAndTheDayIsMerged) {
  ScratchBoard board;
  hangstat::Run run = WithDay({{"Ann Lee", 1, 0, 0}, {"Bob", 0, 1, 1}});
  LoadTally(run);
  EXPECT_TRUE(testsupport::exists(board.path("HANGSTAT.DAT")));
  EXPECT_EQ(board.read("HANGSTAT.DAT"), "");
  ASSERT_EQ(run.tally.size(), 3u);
  ExpectRow(run.tally[0], "", 0, 0, 0);  // the blank row
  ExpectRow(run.tally[1], "Ann Lee", 1, 0, 0);
  ExpectRow(run.tally[2], "Bob", 0, 1, 1);
  EXPECT_EQ(run.currentEntry, 1);
}

TEST(LoadTally, ReadsRecordsWithCommasAndAcrossLines) {
  ScratchBoard board;
  board.write("HANGSTAT.DAT",
              "\"Doe, John\",3,1,0,2,0,0,1\r\n"
              "\"Ann\" , 1 ,2,3\r\n4,5,6,7\r\n"
              "Bare Name,1,0,0,0,0,0,0\n");
  hangstat::Run run = WithDay({});
  LoadTally(run);
  ASSERT_EQ(run.tally.size(), 4u);
  ExpectRow(run.tally[0], "Doe, John", 3, 1, 0);
  EXPECT_EQ(run.tally[0].dropsAtWarning, 2);
  EXPECT_EQ(run.tally[0].warningsSent, 1);
  ExpectRow(run.tally[1], "Ann", 1, 2, 3);
  EXPECT_EQ(run.tally[1].dropsAtWarning, 4);
  EXPECT_EQ(run.tally[1].warningsSent, 7);
  ExpectRow(run.tally[2], "Bare Name", 1, 0, 0);
  EXPECT_EQ(run.tally[3].name, "");
}

// Saved records of exactly `bytes` bytes in all (at least 19).
std::string SavedRecords(std::size_t bytes) {
  const std::string record = "\"P\",0,0,0,0,0,0,0\r\n";
  std::string out;
  while (bytes - out.size() >= 2 * record.size()) out += record;
  return out + "\"" + std::string(bytes - out.size() - 18, 'P') + "\",0,0,0,0,0,0,0\r\n";
}

// The rows the item reader gives for a whole statistics file.
std::vector<TallyRow> RowsByItems(const std::string& path) {
  auto in = platform::TextReader::open(path);
  EXPECT_TRUE(in.ok());
  std::vector<TallyRow> rows;
  std::string item;
  while (*ReadItem(*in, item, ItemKind::kText) != ItemRead::kEnd) {
    TallyRow row{item};
    for (float* count : {&row.drops, &row.timeouts, &row.leech, &row.dropsAtWarning,
                         &row.timeoutsAtWarning, &row.leechAtWarning, &row.warningsSent}) {
      EXPECT_EQ(*ReadItem(*in, item, ItemKind::kNumber), ItemRead::kPlain);
      *count = static_cast<float>(ParseNumber(item));
    }
    rows.push_back(row);
  }
  return rows;
}

// Records taken whole from the read buffer give what the item reader gives,
// wherever the buffer's edge cuts them and whatever their form.
TEST(LoadTally, RecordsReadAsTheItemReaderReadsThemAtEveryBufferEdge) {
  constexpr std::size_t kBuffer = std::size_t{1} << 16;
  const std::string forms[] = {
      "\"Ann Lee\",12,0,3,0,0,0,1\r\n",
      "\"Bob\",1,2,3,4,5,6,7\n",
      "\"Cy\",1,2,3,4,5,6,7\r",
      "\"Doe, Jo\" ,1, 2 ,3,4,5,6 ,7\r\n",
      "\"Eve\",1,2,3\r\n4,5,6,7\r\n",
      "\"Fay\",1.5,2,,4,5,6,99999999999999999999\r\n",
      "\"Gus\"x,1,2,3,4,5,6,7,\"Hal\",0,0,0,0,0,0,0\r\n",
  };
  ScratchBoard board;
  for (const std::string& form : forms) {
    for (std::size_t cut = 0; cut <= form.size(); ++cut) {
      board.write("HANGSTAT.DAT",
                  SavedRecords(kBuffer - cut) + form + form + "\"Last\",9,8,7,6,5,4,3\r\n");
      const std::vector<TallyRow> expected = RowsByItems("HANGSTAT.DAT");
      hangstat::Run run = WithDay({});
      LoadTally(run);
      ASSERT_EQ(run.tally.size(), expected.size() + 1) << form << " cut " << cut;
      for (std::size_t r = 0; r < expected.size(); ++r) {
        const TallyRow& got = run.tally[r];
        const TallyRow& want = expected[r];
        ASSERT_EQ(got.name, want.name) << form << " cut " << cut << " row " << r;
        EXPECT_EQ(
            std::vector<float>({got.drops, got.timeouts, got.leech, got.dropsAtWarning,
                                got.timeoutsAtWarning, got.leechAtWarning, got.warningsSent}),
            std::vector<float>({want.drops, want.timeouts, want.leech, want.dropsAtWarning,
                                want.timeoutsAtWarning, want.leechAtWarning, want.warningsSent}))
            << form << " cut " << cut << " row " << r;
      }
    }
  }
}

TEST(LoadTally, RecordCutShortStopsTheRunWithCode62) {
  for (const char* bytes : {"\"A\",1,0,0,0,0,0,0\r\n\r\n", "\"A\",1,0,0"}) {
    ScratchBoard board;
    board.write("HANGSTAT.DAT", bytes);
    hangstat::Run run = WithDay({{"A", 1, 0, 0}});
    try {
      LoadTally(run);
      ADD_FAILURE() << "no stop for " << bytes;
    } catch (const RunStopped& stop) {
      EXPECT_EQ(stop.code, 62);
    }
    EXPECT_EQ(board.read("HANGSTAT.DAT"), bytes);
  }
}

TEST(MergeDay, MatchesNamesWithoutCaseAndAppendsNewOnes) {
  hangstat::Run run = WithDay({{"John Doe", 1, 0, 0},
                               {"Newman", 1, 0, 0},
                               {"NEWMAN", 0, 1, 0},
                               {"newman", 1, 0, 1},
                               {"Both", 1, 1, 0}},
                              DayEntry{"", 1, 0, 0});
  run.tally = {TallyRow{"JOHN DOE", 2, 0, 0, 1, 0, 0, 1}, TallyRow{}};
  MergeDay(run);
  ASSERT_EQ(run.tally.size(), 4u);
  ExpectRow(run.tally[0], "JOHN DOE", 3, 0, 0);
  EXPECT_EQ(run.tally[0].warningsSent, 1);
  // The open entry of a call that never ended lands on the blank row.
  ExpectRow(run.tally[1], "", 1, 0, 0);
  ExpectRow(run.tally[2], "Newman", 2, 1, 1);
  ExpectRow(run.tally[3], "Both", 1, 1, 0);
  EXPECT_EQ(run.currentEntry, 1);
  EXPECT_EQ(run.day.size(), 1u);
}

// A file edited by hand may hold one name twice in different cases: the
// first row takes the calls. Only ASCII letters fold, as in every name match.
TEST(MergeDay, TheFirstMatchingRowTakesTheCallsAndOnlyAsciiFolds) {
  hangstat::Run run = WithDay({{"Ann", 1, 0, 0}, {"\x84rger", 0, 1, 0}});
  run.tally = {TallyRow{"ann", 1}, TallyRow{"ANN", 5}, TallyRow{"\x8ERGER", 2}, TallyRow{}};
  MergeDay(run);
  ASSERT_EQ(run.tally.size(), 5u);
  ExpectRow(run.tally[0], "ann", 2, 0, 0);
  ExpectRow(run.tally[1], "ANN", 5, 0, 0);
  ExpectRow(run.tally[2], "\x8ERGER", 2, 0, 0);
  ExpectRow(run.tally[4], "\x84rger", 0, 1, 0);
}

TEST(MergeDay, NewUserBeyondTheTableStopsTheRun) {
  hangstat::Run run = WithDay({{"Old", 1, 0, 0}, {"New", 1, 0, 0}});
  run.tally.assign(kMaxTallyRows, TallyRow{});
  run.tally[0].name = "old";
  EXPECT_THROW(MergeDay(run), RunStopped);
}

TEST(SaveTally, WritesTheLayoutLeavingOutUnnamedRows) {
  ScratchBoard board;
  hangstat::Run run;
  run.tally = {TallyRow{"John Doe", 3, 1, 0, 2, 0, 0, 1}, TallyRow{},
               TallyRow{"Doe, Jane", 12345678, 0, 0, 0, 0, 0, 0}};
  Save(run);
  EXPECT_EQ(board.read("HANGSTAT.DAT"),
            "\"John Doe\",3,1,0,2,0,0,1\r\n\"Doe, Jane\",12345678,0,0,0,0,0,0\r\n");

  hangstat::Run again = WithDay({});
  LoadTally(again);
  ASSERT_EQ(again.tally.size(), 3u);
  EXPECT_EQ(again.tally[1].name, "Doe, Jane");
  EXPECT_EQ(again.tally[1].drops, 12345678);
}

// A statistics file that cannot be read whole, or that is in the 1.0x
// layout, stops the run before the table takes anything from it.
TEST(LoadTally, FileNotReadWholeStopsTheRun) {
  std::string tooMany;
  for (int i = 0; i < kMaxTallyRows; ++i)
    tooMany += "\"U" + std::to_string(i) + "\",1,0,0,0,0,0,0\r\n";
  std::string oldLayout;  // 8 records of the 1.0x layout read as 2 of today's
  for (int i = 0; i < 8; ++i) oldLayout += "\"Old " + std::to_string(i) + "\",5\r\n";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"more users than the table holds", tooMany}, {"1.0x layout", oldLayout}};
  for (const auto& c : cases) {
    ScratchBoard board;
    board.write("HANGSTAT.DAT", c.bytes);
    hangstat::Run run = WithDay({{"Someone New", 1, 0, 0}});
    EXPECT_THROW(LoadTally(run), RunStopped) << c.what;
    EXPECT_TRUE(run.tally.empty()) << c.what;
    EXPECT_EQ(board.read("HANGSTAT.DAT"), c.bytes) << c.what;
  }
}

TEST(LoadTally, CtrlZWhereARecordWouldBeginEndsTheFile) {
  const struct {
    std::string bytes;
    Names names;
  } cases[] = {
      {"\"Ann\",1,0,0,0,0,0,0\r\n\x1A", {"Ann", ""}},
      {"\"Ann\",1,0,0,0,0,0,0\r\n  \x1A\r\ngarbage,", {"Ann", ""}},
      {"\x1A", {""}},
      {"\"A\x1A\",1,0,0,0,0,0,0\r\n\x1A", {"A\x1A", ""}},  // inside a name it is a byte of it
  };
  for (const auto& c : cases) {
    ScratchBoard board;
    board.write("HANGSTAT.DAT", c.bytes);
    hangstat::Run run = WithDay({});
    LoadTally(run);
    Names names;
    for (const TallyRow& row : run.tally) names.push_back(row.name);
    EXPECT_EQ(names, c.names) << c.bytes;
  }
}

// The save runs over the fault-injecting platform: each failure must leave
// either the old file or the new one, whole.
class SaveTallyFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    board_.write("HANGSTAT.DAT", kOld);
    run_.tally = {TallyRow{"New User", 5, 0, 0, 0, 0, 0, 0}};
  }
  void TearDown() override { platform::faults::disarm(); }

  // Runs the save with one fault armed; the code it stopped with, or 0.
  int SaveWith(platform::faults::Kind kind, int nth, int error) {
    platform::faults::disarm();
    platform::faults::arm({kind, nth, error});
    try {
      if (!PrepareSave(run_)) return -1;
      SaveTally(run_);
    } catch (const RunStopped& stop) {
      return stop.code;
    }
    return 0;
  }

  static constexpr const char* kOld = "\"Old User\",1,0,0,0,0,0,0\r\n";
  static constexpr const char* kNew = "\"New User\",5,0,0,0,0,0,0\r\n";
  ScratchBoard board_;
  hangstat::Run run_;
};

TEST_F(SaveTallyFaults, FileRefusingWritesIsSkipped) {
  EXPECT_EQ(SaveWith(platform::faults::Kind::kOpen, 1, EACCES), 0);
  EXPECT_TRUE(run_.openFailed);
  EXPECT_EQ(board_.read("HANGSTAT.DAT"), kOld);
}

// Writing in place would leave a cut file on a full disk: the run is told to
// stop before anything is written instead.
TEST_F(SaveTallyFaults, DirectoryRefusingNewFilesStopsBeforeWriting) {
  // The first open is the test of the file itself, the second the new copy,
  // the third the new journal.
  for (int nth : {2, 3}) {
    for (int error : {EACCES, ENOSPC, EROFS}) {
      SCOPED_TRACE(std::to_string(nth) + " " + std::to_string(error));
      EXPECT_EQ(SaveWith(platform::faults::Kind::kOpen, nth, error), -1);
      EXPECT_FALSE(run_.tallySaved);
      EXPECT_EQ(board_.read("HANGSTAT.DAT"), kOld);
      EXPECT_EQ(testsupport::list_dir(board_.path(".")), Names{"HANGSTAT.DAT"});
    }
  }
  // Once the directory takes files again, the save goes through.
  EXPECT_EQ(SaveWith(platform::faults::Kind::kOpen, 1000, EACCES), 0);
  EXPECT_EQ(board_.read("HANGSTAT.DAT"), kNew);
}

TEST_F(SaveTallyFaults, FileThatCannotBeReadWholeStopsTheRun) {
  // Refused at the open, or a read failing part-way.
  for (auto [kind, error] : {std::pair{platform::faults::Kind::kOpen, EACCES},
                             std::pair{platform::faults::Kind::kRead, EIO}}) {
    platform::faults::disarm();
    platform::faults::arm({kind, 1, error});
    run_.day = {DayEntry{"New User", 1, 0, 0}, DayEntry{}};
    run_.currentEntry = 2;
    EXPECT_THROW(LoadTally(run_), RunStopped);
    EXPECT_EQ(board_.read("HANGSTAT.DAT"), kOld);
  }
}

TEST_F(SaveTallyFaults, FailureWhileWritingKeepsTheOldFileWhole) {
  for (auto [kind, error] : {std::pair{platform::faults::Kind::kWrite, ENOSPC},
                             std::pair{platform::faults::Kind::kWrite, EIO},
                             std::pair{platform::faults::Kind::kRename, EIO}}) {
    const int code = SaveWith(kind, 1, error);
    EXPECT_NE(code, 0);
    EXPECT_EQ(board_.read("HANGSTAT.DAT"), kOld);
    EXPECT_EQ(testsupport::list_dir(board_.path(".")), Names{"HANGSTAT.DAT"});
  }
}

TEST_F(SaveTallyFaults, ShortWriteKeepsTheOldFileWhole) {
  platform::faults::arm({platform::faults::Kind::kWrite, 1, 0, /*short_transfer=*/true});
  ASSERT_TRUE(PrepareSave(run_));
  EXPECT_THROW(SaveTally(run_), RunStopped);
  EXPECT_EQ(board_.read("HANGSTAT.DAT"), kOld);
}

}  // namespace
}  // namespace hangstat
