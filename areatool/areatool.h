// The whole of areatool behind its command line, so that tests can run it
// in-process as well as through the built program.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace areatool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitDamaged = 1;  // a damaged area, or an operation that failed
inline constexpr int kExitUsage = 2;

// Runs one subcommand; the result is the exit status.
int run_areatool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace areatool
