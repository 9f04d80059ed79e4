// The failure trap of a hangstat run.
#include "hangstat/trap.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

// Turns a failed operation into what the run does next: a path failure only sets a flag in Run and
// control returns to the caller, while any other failure is printed and thrown as RunStopped. This
// short form passes an empty `where` to the full one, which then prints no location line. The
// other functions stop the run on request, mark it undone, or test paths and word the messages
// about them.
void Trap(Run& run, const platform::Status& status) {
  Trap(run, status, {});
}

void Trap(Run& run, const platform::Status& status, std::string_view where) {
  // Success returns at once, so a caller can pass a status untested, as ForEachPiece does with the
  // result of close().
  if (status.ok()) return;
  if (status.code == platform::kPathFileAccess || status.code == platform::kPathNotFound) {
    run.openFailed = true;
    return;
  }
  auto& screen = platform::Console::screen();
  screen.line("Error:  " + std::to_string(status.code) + " Please report to Author");
  if (!where.empty()) screen.line(" " + std::string(where));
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
  // Only a run still marked done changes; an exit code set earlier for another reason is kept.
  if (run.exitCode == kExitDone) run.exitCode = kExitUndone;
}

void SayMissing(std::string_view what, std::string_view dosName, std::string_view state,
                std::string_view consequence) {
  std::string line = " " + std::string(what) + " " + std::string(dosName) + " (looked up as " +
                     platform::resolve_path(dosName) + ") " + std::string(state);
  if (!consequence.empty()) line += "; " + std::string(consequence);
  platform::Console::screen().line(line + ".");
}

bool RefusedToThisUser(const platform::Status& failed) {
  return failed.sys == EACCES || failed.sys == EPERM;
}

std::string RefusedBecause(std::string_view dosPath, std::string_view doWhat) {
  const platform::FileFacts facts = platform::entry_facts(dosPath);
  if (!facts.exists) return {};
  const platform::Owner me = platform::running_user();
  if (!facts.owner.known || !me.known) return "cannot be written by this user";
  char mode[8];
  // Printed in octal: a mode of 420 comes out as "644".
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(facts.mode));
  return "belongs to " + platform::user_name(facts.owner.user) + ", mode " + mode +
         ": this user (" + platform::user_name(me.user) + ") cannot " + std::string(doWhat);
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  auto file = platform::File::open(name, platform::OpenMode::kRead);
  return file.ok();
}

}  // namespace hangstat
