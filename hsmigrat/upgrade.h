// The upgrade run: converts HANGSTAT.DAT from the 1.0x layout to the current
// one, once, and records the run in the program file.
#pragma once

namespace hsmigrat {

inline constexpr int kExitCounted = 0;           // converted, and the run counted
inline constexpr int kExitNothingConverted = 1;  // refused, stopped or nothing to do
inline constexpr int kExitNotCounted = 2;        // converted, but the counter not set

// Does the whole run and prints its screen lines; the exit status. Every
// failure ends the run through one handler that prints its message; nothing
// is thrown. A dry run shows what it would convert and changes nothing: no
// file is written, the lock file and the run counter included.
int Upgrade(bool dryRun = false);

}  // namespace hsmigrat
