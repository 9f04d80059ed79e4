// The command interpreter.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Runs a DOS command line through the host shell and waits for it. The
// redirect "> nul" goes to the null device (no file "nul" is made), and the
// program named first is looked for in the current directory before PATH.
// The result is the command's exit status; a shell that cannot be started is
// a failure.
Result<int> run_command(std::string_view dos_command);

// The host command line that run_command hands to the shell (for tests).
std::string host_command(std::string_view dos_command);

}  // namespace platform
