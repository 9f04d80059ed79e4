// hangstat --check: judges HANGSTAT.CFG and what it names, changing nothing.
#pragma once

namespace hangstat {

// Prints one line per problem found; the exit status (0 when none).
int CheckBoard();

}  // namespace hangstat
