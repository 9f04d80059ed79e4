// The statistics file HANGSTAT.DAT and the merge of the day's calls into the
// running totals.
#pragma once

#include <string>

#include "hangstat/state.h"

namespace hangstat {

inline constexpr const char* kTallyFile = "HANGSTAT.DAT";

// Reads HANGSTAT.DAT (made empty first when missing) into run.tally, adds the
// blank row and merges the day table. A record cut short by the end of the
// file stops the run with code 62 through the trap.
void LoadTally(Run& run);

// Folds day entries 1..currentEntry into run.tally (names matched without
// regard to case, new names appended) and empties the day table.
void MergeDay(Run& run);

// Writes run.tally to HANGSTAT.DAT in table order, rows with an empty name
// left out, through the temporary file that PrepareSave claimed: the new
// content replaces the old file as a whole, never in place. Without that
// file (HANGSTAT.DAT could not be opened for writing) the save is skipped.
void SaveTally(Run& run);

// The file's text of a table: one line per named row.
std::string TallyText(const Run& run);

}  // namespace hangstat
