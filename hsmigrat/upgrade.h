// The upgrade run: converts HANGSTAT.DAT from the 1.0x layout to the current
// one, once, and records the run in the program file.
#pragma once

namespace hsmigrat {

// Does the whole run and prints its screen lines. Every failure ends the run
// through one handler that prints its message; nothing is thrown.
void Upgrade();

}  // namespace hsmigrat
