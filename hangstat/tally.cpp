// HANGSTAT.DAT: loading, merging the day's calls, saving.
#include "hangstat/tally.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hangstat/dry_run.h"
#include "hangstat/items.h"
#include "hangstat/log_journal.h"
#include "hangstat/run_lock.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace hangstat {

namespace {

constexpr int kCtrlZ = 0x1A;

float ToCount(double value) {
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Ends the run for a statistics file that could not be read whole: saving a
// table that lacks some of its users would wipe them out, and reports and
// warnings from it would show wrong counts.
[[noreturn]] void CannotReadWhole(std::string_view why) {
  StopRun(std::string(" HANGSTAT.DAT cannot be read whole (") + std::string(why) +
          "): nothing was written and the logs are kept.");
}

std::string ErrorText(const platform::Status& status) {
  return "error " + std::to_string(status.code);
}

// The name as equal_nocase compares it: ASCII letters in one case.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// The line of the statistics file on which byte `offset` stands, from 1.
int LineAt(std::uint64_t offset) {
  auto in = platform::TextReader::open(kTallyFile);
  int line = 1;
  std::string none;
  while (in.ok()) {
    auto more = in->read_line(none, 0);
    if (!more.ok() || !*more || in->position() > offset) break;
    ++line;
  }
  return line;
}

// A name for the screen: control bytes as '?', a long one cut.
std::string ShownName(std::string_view name) {
  constexpr std::size_t kShown = 40;
  std::string shown(name.substr(0, kShown));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return name.size() > kShown ? shown + "..." : shown;
}

// The end of the file inside the record that starts at `start`, after its
// name and `counts` of its counts: the trap's read past the end, with the
// line where that record starts and what it lacks.
void RecordCutShort(Run& run, std::uint64_t start, const std::string& name, int counts) {
  const std::string at = std::string(kTallyFile) + ":" + std::to_string(LineAt(start)) + ": ";
  Trap(run, platform::failure(platform::kReadPastEnd, kTallyFile),
       name.empty() && counts == 0
           ? at + "an empty line stands where a user's record belongs; remove it"
           : at + "the file ends inside the record of \"" + ShownName(name) + "\", after " +
                 std::to_string(counts) + " of its 7 counts");
}

// Reads one item that must be there; false at the end of the file.
bool ReadRecordItem(platform::TextReader& in, std::string& item, ItemKind kind) {
  auto got = ReadItem(in, item, kind);
  if (!got.ok()) CannotReadWhole(ErrorText(got.status()));
  if (*got == ItemRead::kEnd) return false;
  // The 1.0x layout has a quoted name after every count: read as this
  // layout it gives a quarter of the users, and saving it would lose the rest.
  if (kind == ItemKind::kNumber && *got == ItemRead::kQuoted) {
    StopRun(
        " HANGSTAT.DAT is still in the 1.0x layout: run hsmigrat once to upgrade it. Nothing "
        "was written.");
  }
  return true;
}

// A row's seven counts in the order of the file layout.
std::array<float*, 7> Counts(TallyRow& row) {
  return {&row.drops,          &row.timeouts,          &row.leech,
          &row.dropsAtWarning, &row.timeoutsAtWarning, &row.leechAtWarning,
          &row.warningsSent};
}

// A record as the save writes it ("name" and seven plain counts, each after
// a comma, then the line end), whole in the reader's buffer: taken from the
// buffer at once, with the very values the item reader gives. Anything else
// (blanks, empty items, a record across lines or past the buffer) is left to
// the item reader, from the same position.
bool ReadSavedRecord(platform::TextReader& in, TallyRow& row) {
  const std::string_view b = in.buffered();
  if (b.empty() || b[0] != '"') return false;
  const std::size_t close = b.find('"', 1);
  if (close == std::string_view::npos || close - 1 > platform::kKeepBytes ||
      close + 1 >= b.size() || b[close + 1] != ',')
    return false;
  float counts[7];
  std::size_t at = close + 2;
  for (int k = 0; k < 7; ++k) {
    const std::size_t start = at;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9') ++at;
    if (at == start || at == b.size()) return false;
    counts[k] = ToCount(ParseNumber(b.substr(start, at - start)));
    const char end = b[at++];
    if (k < 6) {
      if (end != ',') return false;
    } else if (end == '\r') {
      // Whether an LF follows must be known here.
      if (at == b.size()) return false;
      if (b[at] == '\n') ++at;
    } else if (end != '\n') {
      return false;
    }
  }
  row.name.assign(b.substr(1, close - 1));
  const auto fields = Counts(row);
  for (std::size_t k = 0; k < fields.size(); ++k) *fields[k] = counts[k];
  in.skip_buffered(at);
  return true;
}

bool ReadRecord(Run& run, platform::TextReader& in, TallyRow& row) {
  const std::uint64_t start = in.position();
  if (ReadSavedRecord(in, row)) return true;
  std::string item;
  if (!ReadRecordItem(in, item, ItemKind::kText)) {
    RecordCutShort(run, start, {}, 0);
    return false;
  }
  row.name = item;
  int counts = 0;
  for (float* count : Counts(row)) {
    if (!ReadRecordItem(in, item, ItemKind::kNumber)) {
      RecordCutShort(run, start, row.name, counts);
      return false;
    }
    *count = ToCount(ParseNumber(item));
    ++counts;
  }
  return true;
}

int Peek(platform::TextReader& in) {
  auto next = in.peek();
  if (!next.ok()) CannotReadWhole(ErrorText(next.status()));
  return *next;
}

void ReadTallyFile(Run& run) {
  auto opened = platform::TextReader::open(kTallyFile);
  if (!opened.ok() && opened.status().code == platform::kFileNotFound) {
    run.openFailed = false;
    if (run.dryRun) {
      if (platform::directory_takes_new_files(platform::directory_part(platform::link_target(kTallyFile))))
        return WouldWrite(run, "made empty when the run starts", kTallyFile);
      run.saveRefused = true;
      return;
    }
    const platform::Owner board = BoardOwner();  // taken before the table is there
    auto made = platform::File::open(kTallyFile, platform::OpenMode::kAppend);
    if (!made.ok()) {
      // A directory that takes no new file: the run goes on from an empty
      // table and its statistics are lost, as the save cannot make it either.
      Trap(run, made.status());
      run.saveRefused = true;
      return;
    }
    // Made before the board has a table: as root, it is the board directory's.
    Trap(run, made->take_owner(board));
    Trap(run, made->close());
    return;
  }
  if (!opened.ok()) CannotReadWhole(ErrorText(opened.status()));
  platform::TextReader& in = *opened;
  std::vector<TallyRow> rows;
  for (;;) {
    // A DOS editor ends the file with a 0x1A byte where the next record would
    // begin; inside a quoted name the byte belongs to the name.
    int next = Peek(in);
    bool blanks = false;
    while (next >= 0 && IsBlank(static_cast<char>(next))) {
      blanks = true;
      in.get();
      next = Peek(in);
    }
    if (next == kCtrlZ || (next < 0 && !blanks)) break;
    if (static_cast<int>(rows.size()) >= kMaxTallyRows - 1)
      CannotReadWhole("more than " + std::to_string(kMaxTallyRows - 1) + " users");
    TallyRow row;
    if (!ReadRecord(run, in, row)) return;
    rows.push_back(std::move(row));
  }
  Trap(run, in.close());
  run.tally = std::move(rows);
}

}  // namespace

void LoadTally(Run& run) {
  run.tally.clear();
  ReadTallyFile(run);
  if (run.dryRun) NoteTableRead(run);
  run.tally.push_back(TallyRow{});
  run.tallyLoaded = true;
  MergeDay(run);
}

void FoldDay(Run& run) {
  if (run.tallyLoaded) {
    MergeDay(run);
  } else {
    LoadTally(run);
  }
}

void MergeDay(Run& run) {
  const int entries = std::min<int>(run.currentEntry, static_cast<int>(run.day.size()));
  // The first row whose name matches without regard to letter case, as a
  // walk from the top finds it; indices, as new rows move the table.
  std::unordered_map<std::string, std::size_t> first_row;
  first_row.reserve(run.tally.size() + static_cast<std::size_t>(entries));
  for (std::size_t r = 0; r < run.tally.size(); ++r) first_row.emplace(FoldedName(run.tally[r].name), r);
  for (int e = 0; e < entries; ++e) {
    const DayEntry& entry = run.day[e];
    TallyRow* row = nullptr;
    const auto found = first_row.find(FoldedName(entry.name));
    if (found != first_row.end()) row = &run.tally[found->second];
    if (row == nullptr) {
      // Counting on without this call would save totals short of it, and
      // deleting the logs would lose it for good.
      if (static_cast<int>(run.tally.size()) >= kMaxTallyRows) {
        StopRun(" User table full (" + std::to_string(kMaxTallyRows) +
                " rows): a new user's call cannot be counted. Nothing was written and the logs "
                "are kept; remove users from HANGSTAT.DAT to make room.");
      }
      run.tally.push_back(TallyRow{entry.name});
      first_row.emplace(FoldedName(entry.name), run.tally.size() - 1);
      row = &run.tally.back();
    }
    row->drops += static_cast<float>(entry.dropped);
    row->timeouts += static_cast<float>(entry.timedOut);
    row->leech += static_cast<float>(entry.leeched);
  }
  run.day.assign(1, DayEntry{});
  run.currentEntry = 1;
}

std::string TallyText(const Run& run) {
  std::string text;
  for (const TallyRow& row : run.tally) {
    if (row.name.empty()) continue;
    text += '"';
    text += row.name;
    text += '"';
    for (float count : {row.drops, row.timeouts, row.leech, row.dropsAtWarning,
                        row.timeoutsAtWarning, row.leechAtWarning, row.warningsSent}) {
      text += ',';
      text += FormatCount(count);
    }
    text += "\r\n";
  }
  return text;
}

void SaveTally(Run& run) {
  if (run.saveRefused) return;
  platform::Console::screen().move_to(15, 1);
  CommitTable(run, TallyText(run));
}

}  // namespace hangstat
