// hangstat --dry-run: the whole run read as a real one reads it, with each
// step that would change the board (a report, the table, a post, a
// deletion, the journal's own steps) noted here instead of done. The notes
// are shown after the screen the run showed, and the status says whether a
// real run would stop (1) or leave something undone (2).
#pragma once

#include <string>
#include <string_view>

#include "hangstat/state.h"

namespace hangstat {

// What the journal left by an earlier run would make this run do.
void WouldDeleteCountedLog(Run& run, const std::string& log);
void WouldSkipCounted(Run& run, const LogMark& mark);
void WouldRewriteJournal(Run& run, bool remove);

// A file the run would write (or make empty, as the table when missing).
void WouldWrite(Run& run, std::string_view what, const std::string& path);

// The warning the run would post, marked in the row as if posted.
void WouldPost(Run& run, TallyRow& row, std::string_view subject, float count);

// A log the run would delete at its end.
void WouldDeleteLog(Run& run, const std::string& log);

// The table as read from HANGSTAT.DAT, before this run's counts.
void NoteTableRead(Run& run);

// A log that is there for this run: one the journal would have deleted
// first is not, in a dry run.
bool LogThere(const Run& run, std::string_view log);


// The notes after the screen; the dry run's exit status.
int EndDryRun(Run& run);

}  // namespace hangstat
