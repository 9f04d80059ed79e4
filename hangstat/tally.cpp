// HANGSTAT.DAT: loading, merging the day's calls, saving.
#include "hangstat/tally.h"

#include <algorithm>
#include <cfloat>

#include "hangstat/items.h"
#include "hangstat/log_journal.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace hangstat {

namespace {

float ToCount(double value) {
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Reads one item that must be there: the end of the file inside a record is
// a read past the end.
bool ReadRecordItem(Run& run, platform::TextReader& in, std::string& item, ItemKind kind) {
  auto got = ReadItem(in, item, kind);
  if (!got.ok()) {
    Trap(run, got.status());
    return false;
  }
  if (!*got) Trap(run, platform::failure(platform::kReadPastEnd, kTallyFile));
  return *got;
}

bool ReadRecord(Run& run, platform::TextReader& in, TallyRow& row) {
  std::string item;
  if (!ReadRecordItem(run, in, item, ItemKind::kText)) return false;
  row.name = item;
  float* counts[] = {&row.drops,          &row.timeouts,          &row.leech,
                     &row.dropsAtWarning, &row.timeoutsAtWarning, &row.leechAtWarning,
                     &row.warningsSent};
  for (float* count : counts) {
    if (!ReadRecordItem(run, in, item, ItemKind::kNumber)) return false;
    *count = ToCount(ParseNumber(item));
  }
  return true;
}

void ReadTallyFile(Run& run) {
  if (!FileExists(kTallyFile)) {
    run.openFailed = false;
    auto made = platform::File::open(kTallyFile, platform::OpenMode::kAppend);
    if (!made.ok()) {
      // A directory that takes no new file: the run goes on from an empty
      // table and its statistics are lost, as the save cannot make it either.
      Trap(run, made.status());
      run.saveRefused = true;
      return;
    }
    Trap(run, made->close());
  }
  auto opened = platform::TextReader::open(kTallyFile);
  if (!opened.ok()) {
    // Saving a table that lacks the file's users would wipe them out.
    Trap(run, opened.status());
    run.saveRefused = true;
    platform::Console::screen().line(
        " HANGSTAT.DAT cannot be read: the statistics are not saved this run.");
    return;
  }
  platform::TextReader& in = *opened;
  for (;;) {
    // A read that fails part-way leaves a table short of users: not saved.
    auto next = in.peek();
    if (!next.ok()) {
      Trap(run, next.status());
      run.saveRefused = true;
      break;
    }
    if (*next < 0) break;
    if (static_cast<int>(run.tally.size()) >= kMaxTallyRows - 1) {
      run.saveRefused = true;
      platform::Console::screen().line(" HANGSTAT.DAT holds more than " +
                                       std::to_string(kMaxTallyRows - 1) +
                                       " users: the rest are not read and the file is not "
                                       "saved this run.");
      break;
    }
    TallyRow row;
    if (!ReadRecord(run, in, row)) {
      run.saveRefused = true;
      break;
    }
    run.tally.push_back(std::move(row));
  }
  Trap(run, in.close());
}

}  // namespace

void LoadTally(Run& run) {
  run.tally.clear();
  ReadTallyFile(run);
  run.tally.push_back(TallyRow{});
  MergeDay(run);
}

void MergeDay(Run& run) {
  int notCounted = 0;
  const int entries = std::min<int>(run.currentEntry, static_cast<int>(run.day.size()));
  for (int e = 0; e < entries; ++e) {
    const DayEntry& entry = run.day[e];
    TallyRow* row = nullptr;
    for (TallyRow& r : run.tally) {
      if (EqualNoCase(r.name, entry.name)) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) {
      if (static_cast<int>(run.tally.size()) >= kMaxTallyRows) {
        ++notCounted;
        continue;
      }
      run.tally.push_back(TallyRow{entry.name});
      row = &run.tally.back();
    }
    row->drops += static_cast<float>(entry.dropped);
    row->timeouts += static_cast<float>(entry.timedOut);
    row->leech += static_cast<float>(entry.leeched);
  }
  if (notCounted > 0) {
    platform::Console::screen().line(" User table full (" + std::to_string(kMaxTallyRows) +
                                     " rows): " + std::to_string(notCounted) +
                                     " calls of new users not counted.");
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
