// The run sequence of hangstat: one unattended pass from the configuration
// to the deletion of the consumed logs.
#pragma once

#include <string_view>

#include "hangstat/state.h"

namespace hangstat {

// The line under the title in the banner.
inline constexpr std::string_view kCredit = "   Carrier Watch for Sysops   ";

// True when `text` is the credit line the program was built with.
bool CreditIntact(std::string_view text);

// The whole pass for a command tail (the DOS words joined by blanks); the
// exit status (kExitDone and the others of state.h). A dry run changes
// nothing.
int Main(std::string_view commandTail, bool dryRun = false);

// The pass itself; a failure stop leaves it by RunStopped.
void RunSequence(Run& run, std::string_view commandTail);

// Deletes the BBS logs on -KMAX, then the door logs on -KBLU; a log that
// cannot be opened for reading stays.
void DeleteLogs(Run& run);

}  // namespace hangstat
