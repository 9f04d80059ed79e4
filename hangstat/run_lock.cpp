// The run lock and the clean-up of leftovers.
#include "hangstat/run_lock.h"

#include <string>

#include "hangstat/log_journal.h"
#include "hangstat/posting.h"
#include "hangstat/staged_output.h"
#include "hangstat/tally.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

// Temporary statistics files and journals, made beside the file the name
// leads to; the copies of hsmigrat's program file and the temporary files of
// a table that is no link, made in the board directory.
void ClearTableTemporaries(Run&) {
  const std::string dir = platform::directory_part(BesideTable(kTallyFile));
  platform::remove_temporaries(dir, kTallyFile);
  platform::remove_temporaries(dir, kJournalFile);
  platform::remove_temporaries("", "*");
}

// The poster's private directories and the reports and bulletins staged
// for their rename.
void ClearPostingDirectories(Run&) {
  RemovePostingLeftovers();
}
void ClearStagedOutput(Run& run) {
  RemoveStagedLeftovers(run.settings);
}

constexpr void (*kLeftoverSteps[])(Run&) = {
    ClearTableTemporaries,
    ClearPostingDirectories,
    ClearStagedOutput,
};

}  // namespace

std::string BesideTable(std::string_view name) {
  const std::string dir = platform::directory_part(platform::link_target(kTallyFile));
  if (dir.empty()) return std::string(name);
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

bool TakeRunLock(Run& run) {
  auto lock = platform::RunLock::take(BesideTable(kLockFile));
  if (lock.ok()) {
    run.runLock = std::move(lock.value());
    return true;
  }
  auto& screen = platform::Console::screen();
  if (lock.status().code == platform::kPermissionDenied) {
    screen.line(" Another run of HangStat is under way on this board: this run ends.");
    run.exitCode = kExitBusy;
  } else {
    screen.line(" " + std::string(kLockFile) + " cannot be made or locked (code " +
                std::to_string(lock.status().code) +
                "): the board directory must be writable; nothing was done.");
  }
  screen.flush();
  return false;
}

void ClearLeftovers(Run& run) {
  for (auto step : kLeftoverSteps) step(run);
}

}  // namespace hangstat
