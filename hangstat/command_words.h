// What hangstat's command line asks for: a run, a dry run, a check of the
// configuration, the help or the version, or nothing it knows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hangstat {

// The status of a command line that asks for nothing hangstat knows.
inline constexpr int kExitUsage = 64;

struct CommandLine {
  bool help = false;     // --help, or a lone -h, -? or /?
  bool version = false;  // --version
  bool dryRun = false;   // --dry-run: read everything, change nothing
  bool check = false;    // --check: judge the configuration, change nothing
  // The DOS words joined by blanks, long options left out: the run searches
  // it for -KMAX and -KBLU.
  std::string tail;
  // Why the line is refused (a word that switches nothing, say); empty when
  // it is sound.
  std::string wrong;
};

// Reads the arguments. A word starting with "--" is a long option, matched
// in any letter case, and is never searched for the DOS switches; any other
// word must hold -KMAX or -KBLU somewhere (-KMAXX does), since a run that
// ignored a mistyped -KMAX would keep the logs it counted and count them
// again the next night.
CommandLine ParseCommandLine(const std::vector<std::string>& words);

// Answers a line that asks for no run: the usage line (status kExitUsage),
// the help or the version (status 0). Returns -1, printing nothing, when the
// line asks for a run or a check.
int AnswerWithoutRun(const CommandLine& line);

}  // namespace hangstat
