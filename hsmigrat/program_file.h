// Which file holds the run counter.
#pragma once

#include <string>

namespace hsmigrat {

// The running program's own file when it lies in the current directory,
// otherwise HSMIGRAT.EXE there (any letter case); empty when neither exists,
// as when the tool was started through the search path from elsewhere.
std::string ProgramFile();

}  // namespace hsmigrat
