// One run at a time on a board: the run lock, and the clean-up of what killed
// runs of hangstat and hsmigrat left, done while the lock is held.
#pragma once

#include <string>
#include <string_view>

#include "hangstat/state.h"
#include "platform/file.h"

namespace hangstat {

// hsmigrat takes the same lock under the same name.
inline constexpr const char* kLockFile = "HANGSTAT.LCK";

// The host path of `name` in the directory of the file that HANGSTAT.DAT
// names (the file a symbolic link leads to, not the link).
std::string BesideTable(std::string_view name);

// Whom a file that a root run makes for the board is given to: the owner of
// HANGSTAT.DAT (of the file it leads to), or of the board directory when
// there is none yet.
platform::Owner BoardOwner();

// Takes the run lock for the whole run. False, after one line on the screen,
// when another run holds it or the lock file cannot be made or opened: the
// run then ends without touching anything.
bool TakeRunLock(Run& run);

// Removes what runs killed part-way left behind. Each kind of leftover is one
// step of a table in run_lock.cpp; a new kind is one more row.
void ClearLeftovers(Run& run);

}  // namespace hangstat
