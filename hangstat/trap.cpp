// The failure trap of a hangstat run.
#include "hangstat/trap.h"

#include <string>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace hangstat {

// Turns the outcome of an operation into one of three courses: carry on, carry on with openFailed
// raised, or end the run by exception. Nothing here clears openFailed, so it stays set through
// later successes until other code resets it. Both ways of stopping flush the screen before they
// throw.
void Trap(Run& run, const platform::Status& status) {
  if (status.ok()) return;
  if (status.code == platform::kPathFileAccess || status.code == platform::kPathNotFound) {
    run.openFailed = true;
    return;
  }
  auto& screen = platform::Console::screen();
  screen.line("Error:  " + std::to_string(status.code) + " Please report to Author");
  screen.line(" HangStat stopped: " + status.message());
  screen.flush();
  throw RunStopped{status.code};
}

void StopRun(std::string_view line) {
  auto& screen = platform::Console::screen();
  screen.line(line);
  screen.flush();
  throw RunStopped{0};
}

void LeaveUndone(Run& run) {
  // Replaces kExitDone alone, so a different code set earlier survives and repeated calls change
  // nothing more.
  if (run.exitCode == kExitDone) run.exitCode = kExitUndone;
}

void SayMissing(std::string_view what, std::string_view dosName, std::string_view state,
                std::string_view consequence) {
  std::string line = " " + std::string(what) + " " + std::string(dosName) + " (looked up as " +
                     platform::resolve_path(dosName) + ") " + std::string(state);
  if (!consequence.empty()) line += "; " + std::string(consequence);
  platform::Console::screen().line(line + ".");
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  auto file = platform::File::open(name, platform::OpenMode::kRead);
  return file.ok();
}

}  // namespace hangstat
