// Which file holds the run counter.
#pragma once

#include <string>

namespace hsmigrat {

// The running program's own file when it lies in the current directory, then
// a symbolic link there to the running program, otherwise HSMIGRAT.EXE there
// (any letter case); empty when none exists, as when the tool was started
// through the search path from elsewhere. A link found so is the program file
// itself: it is replaced by a marked copy, never written through.
std::string ProgramFile();

}  // namespace hsmigrat
