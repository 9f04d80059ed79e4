// The run-wide failure trap and the file test every step shares.
//
// Codes 75 and 76 (a path that is missing or refused) set openFailed and the
// failing operation has no effect; any other code prints the "Error: " line
// and ends the run by throwing RunStopped, which main() catches (exit 1).
#pragma once

#include <string>
#include <string_view>

#include "hangstat/state.h"
#include "platform/status.h"

namespace hangstat {

struct RunStopped {
  int code = 0;
};

// Returns normally only for codes 0, 75 and 76.
void Trap(Run& run, const platform::Status& status);

// The same for a failure found in a file's content: after the "Error:" line,
// `where` names the file, the line and what is wrong there
// ("HANGSTAT.DAT:3: ...").
void Trap(Run& run, const platform::Status& status, std::string_view where);

// Prints `line` and ends the run before anything more is written: no report,
// no warning, no save, and every log stays.
[[noreturn]] void StopRun(std::string_view line);

// Something the run was set up to do was not done (a warning not posted, a
// report or bulletin not written): the run still goes on, and ends with 2.
void LeaveUndone(Run& run);

// One line naming a file or folder that is missing: as the configuration
// wrote it, and as it was looked up on this host. `what` leads the line,
// `state` says what is wrong with it ("cannot be opened"), `consequence`
// (when given) what the run does without it.
void SayMissing(std::string_view what, std::string_view dosName, std::string_view state,
                std::string_view consequence = {});

// True when the host refused `failed` for this user's rights (not for a
// full disk, a read-only disk or a missing path).
bool RefusedToThisUser(const platform::Status& failed);

// Why this user may not use an existing file or folder: whom it belongs to
// and its permission bits, "belongs to root, mode 644: this user (joe)
// cannot " + `doWhat`; "cannot be written by this user" where the host has
// no owners; empty where it is missing.
std::string RefusedBecause(std::string_view dosPath, std::string_view doWhat);

// True when the named file can be opened for reading (it is closed again at
// once). An empty name gives false.
bool FileExists(std::string_view name);

}  // namespace hangstat
