// The command interpreter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

// Runs a DOS command line through the host shell and waits for it. The
// redirect "> nul" goes to the null device (no file "nul" is made), and the
// program named first is looked for in the current directory before PATH.
// The result is the command's exit status; a shell that cannot be started is
// a failure. Plans of the test build's fault injection are not handed on.
Result<int> run_command(std::string_view dos_command);

// The host command line that run_command hands to the shell (for tests).
std::string host_command(std::string_view dos_command);

// Runs `dos_command` as run_command does, but in the host directory `host_dir`
// and with the program named first replaced by `program` (a host path). The
// path reaches the shell as its $0, so no byte of it is read as shell syntax.
Result<int> run_command_at(std::string_view dos_command, std::string_view host_dir,
                           std::string_view program);

// How a command run by run_command_read ended, and the end of what it wrote.
struct CommandOutput {
  int status = 0;      // its exit status, as run_command gives it
  std::string output;  // the last kOutputKept bytes of its standard output, from a line start
};
inline constexpr std::size_t kOutputKept = 4096;

// Runs as run_command_at does, but the command's standard output comes back
// through a pipe, in the place of its "> nul": all of it is read, so the
// command never waits on a full pipe, and only its end is kept. Its standard
// error stays this program's. A command that leaves a process of its own
// behind holding the pipe is waited for until that process closes it.
Result<CommandOutput> run_command_read(std::string_view dos_command, std::string_view host_dir,
                                       std::string_view program);

// The host path of an executable regular file `name` in `host_dir` (exact
// name first, then without regard to case), or empty. With `trusted_only`,
// a file that is not owned by this user or root, or that its group or others
// may write, is passed over.
std::string program_in(std::string_view host_dir, std::string_view name, bool trusted_only);

// The absolute host path of an executable `name` on the search path (PATH),
// or empty.
std::string program_on_path(std::string_view name);

// The search path as the host holds it (PATH), for a line that says where a
// program was looked for; empty when there is none.
std::string search_path();

}  // namespace platform
