// The BBS log scanner: finds the calls that ended with a carrier drop, an
// input time-out or a leech Zmodem attempt and records them in the day table.
#pragma once

#include <string_view>

#include "hangstat/state.h"

namespace hangstat {

// Scans one BBS log. The open day entry and the pending-caller state carry
// over from one log to the next, so a call may begin in one log and end in
// the following one. A log that cannot be opened is skipped.
void ScanBbsLog(Run& run, std::string_view fileName);

// Applies one log line to the day table (the per-line step of ScanBbsLog).
void ScanBbsLine(Run& run, std::string_view line);

}  // namespace hangstat
