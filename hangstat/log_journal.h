// The journal HANGSTAT.JNL: what the next run needs to finish or forget a
// run that was stopped, and the counted-log marks.
//
// A mark names a log by its content alone: the length counted and a
// fingerprint of those bytes (their first and last 4 KiB with the length),
// so that a log rotated in place is another and a copy put back is the same.
// A log whose first bytes are not the ones counted is counted whole, with
// one line. The counted length ends where the scan held no open call with
// an event; the length read, with its own fingerprint, tells whether a log
// is still as the run left it.
//
// The file is one header line and records, each one CR LF line:
//   MARK  a kept log's mark, valid whatever the table holds;
//   WARN  a warning about to be posted (committed before the poster runs),
//         then POSTED (or FAILED) once the poster has ended;
//   TABLE the table about to be renamed into place, then LOG lines (the
//         marks of the logs it holds) and END, committed before the rename;
//   KEPT  once the table is in place: the LOG lines and the MARK lines
//         after it are the marks, whatever the table holds.
// Once the rename is durable and the deletions are, the file is replaced by
// the MARK lines of the logs the run kept, alone, or emptied when it kept
// none. The file stays from the run that first needs it: written over, not
// made and removed. The next run: when the TABLE section is whole
// and the table on disk is that table, its LOG lines are the marks; when the
// table was read whole and is another, the MARK lines are, and every WARN
// line counts as sent (one line names a warning whose poster may not have
// run). A stat or read of the table that fails stops the run through the
// trap, keeping the journal and the logs. A last line cut short was never
// acted on and is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"
#include "platform/text.h"

namespace hangstat {

inline constexpr const char* kJournalFile = "HANGSTAT.JNL";

// At the start of a run, under the run lock: finishes the deletions a
// journal left by an earlier run names, takes up its marks and the warnings
// it recorded, and leaves a journal of what is still to be applied.
void FinishJournal(Run& run);

// Before the first report or warning: counts the stopped run's warnings as
// sent, then claims the temporary table file. False, after one line, when
// the run must stop with nothing written (a directory that takes no new
// file, or a table with other hard links).
bool PrepareSave(Run& run);

// Writes the new table's text, commits the journal's TABLE section, renames
// the table into place, then replaces the journal with the marks of the logs
// kept. Failures go to the trap; run.tallySaved tells the outcome.
void CommitTable(Run& run, std::string_view text);

// A log to delete: while it is the file `mark` names and no longer, or (no
// mark) as it stands.
struct LogToRemove {
  std::string name;
  const LogMark* mark = nullptr;
};
enum class Removal { kRemoved, kChanged, kFailed };
// Deletes each log, then commits each folder once: the deletions are on
// disk before a journal that would repeat them is emptied.
std::vector<Removal> RemoveLogs(Run& run, const std::vector<LogToRemove>& logs);

// Deletes consumed logs, each only while it is the file the scan read and
// no longer: a log the board appended to since is kept for the next run.
void DeleteConsumedLogs(Run& run, const std::vector<std::string>& logs);

// After the deletions: the journal keeps the marks while one of the logs it
// names is left, and is emptied (it stays, naming nothing) once none is and
// it records no warning.
void SettleJournal(Run& run);

// For the readers of logs: a log whose first bytes the table on disk already
// holds is read from past them; a log read to its end is marked with what
// was read and counted. False when the skip failed (through the trap).
bool SkipCounted(Run& run, std::string_view fileName, platform::TextReader& in);
void MarkRead(Run& run, std::string_view fileName, platform::TextReader& in);
// A scanner's state took an open call with an event, whose first record
// starts at `offset` of the log being read; ReleaseHeld: it holds none again,
// so that the logs read while one was open are counted to their ends.
// EndHolding: a scanner is done; what it still held stays uncounted.
void HoldFrom(Run& run, std::uint64_t offset);
void ReleaseHeld(Run& run);
void EndHolding(Run& run);

// Around each run of the poster: the warning (user, kind, count) is recorded
// and committed before it; false when it could not be (then it must not be
// posted, and it stays due). After it, the poster's exit status (-1 when it
// did not run): 0 records it posted, another exit records it not posted
// (written, not committed: a warning whose outcome is lost counts as sent).
bool NoteWarningInFlight(Run& run, const TallyRow& row, char kind, float count);
void NoteWarningPosted(Run& run, int status);

// The journal's text and its reading back (for tests).
struct Journal {
  std::vector<LogMark> marks;
  std::vector<WarningRecord> warnings;
  bool saving = false;  // a whole TABLE section
  LogMark table;        // id and size; name unused
  std::uint64_t checksum = 0;
  std::vector<LogMark> logs;
};
std::string JournalText(const Journal& journal);
// Nothing when the text is not a journal or is damaged before its last line.
std::optional<Journal> ParseJournal(std::string_view text);
std::uint64_t Checksum(std::string_view bytes);

}  // namespace hangstat
