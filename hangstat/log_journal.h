// The save of HANGSTAT.DAT and the deletion of the logs it counted, made one
// step as the next run sees it.
//
// Before the new table is renamed into place, the journal HANGSTAT.JNL beside
// it is committed: it names that table (identity, size and checksum) and each
// log the table holds and the run is to delete (name, identity, size read).
// The next run that finds it, when the table on disk is the one it names,
// deletes each named log that is still the same file of the same size and
// counts of a log that has grown only what lies past the recorded size; a
// journal that names another table is forgotten. The journal is removed only
// once the deletions are on disk, so a kill at any point leaves a state the
// next run finishes or forgets, and no log is counted twice or lost.
#pragma once

#include <string>
#include <string_view>

#include "hangstat/state.h"
#include "platform/text.h"

namespace hangstat {

inline constexpr const char* kJournalFile = "HANGSTAT.JNL";

// At the start of a run, under the run lock: finishes or forgets what a
// journal left by an earlier run says.
void FinishJournal(Run& run);

// Before the first report or warning: claims the temporary table and journal
// files. False, after one line, when the run must stop with nothing written
// (a directory that takes no new file, or a table with other hard links).
bool PrepareSave(Run& run);

// Writes the new table's text, commits the journal, then renames the table
// into place. Failures go to the trap; run.tallySaved tells the outcome.
void CommitTable(Run& run, std::string_view text);

// Deletes a consumed log, only while it is the file the scan read and no
// longer: a log the board appended to since is kept for the next run.
void DeleteLog(Run& run, const std::string& log);

// After the deletions: forces them to disk, then removes the journal once
// none of the logs it names is left.
void SettleJournal(Run& run);

// For the readers of logs: a log whose first bytes the table on disk already
// holds is read from past them; a log read to its end is marked with what
// was read. False when the skip failed (through the trap).
bool SkipCounted(Run& run, std::string_view fileName, platform::TextReader& in);
void MarkRead(Run& run, std::string_view fileName, platform::TextReader& in);

// The journal's text and its reading back (for tests).
struct Journal {
  LogMark table;  // name unused
  std::uint64_t checksum = 0;
  std::vector<LogMark> logs;
};
std::string JournalText(const Journal& journal);
std::optional<Journal> ParseJournal(std::string_view text);
std::uint64_t Checksum(std::string_view bytes);

}  // namespace hangstat
