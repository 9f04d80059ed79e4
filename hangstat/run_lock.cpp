// The run lock and the clean-up of leftovers.
#include "hangstat/run_lock.h"

#include <string>
#include <utility>
#include <vector>

#include "hangstat/dry_run.h"
#include "hangstat/log_journal.h"
#include "hangstat/posting.h"
#include "hangstat/staged_output.h"
#include "hangstat/tally.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

// Names of our own making only: the temporaries of the statistics file and
// its journal beside the file the name leads to and in the board directory
// (made while it was no link), and those of hsmigrat's program file.
void ClearTableTemporaries(Run&) {
  for (const std::string& path :
       platform::remove_run_leftovers(kTallyFile, kJournalFile, {"HSMIGRAT.EXE", "hsmigrat"}))
    platform::Console::screen().line(
        " " + path +
        " was left in place: it has the name of a stopped run's temporary file but "
        "is no regular file of this user's.");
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

// Why the run lock could not be made or opened, where the host says.
std::string LockRefusal(const platform::Status& failed) {
  const std::string code = " (code " + std::to_string(failed.code) + ")";
  const std::string lockPath = BesideTable(kLockFile);
  if (RefusedToThisUser(failed)) {
    if (platform::entry_facts(lockPath).exists)
      return std::string(kLockFile) + " " + RefusedBecause(lockPath, "open it") + code;
    const std::string dir = platform::directory_part(lockPath);
    const std::string why =
        platform::directory_takes_new_files(dir)
            ? std::string()
            : RefusedBecause(dir.empty() ? "." : dir, std::string("make ") + kLockFile + " in it");
    if (!why.empty())
      return (dir.empty() ? std::string("The board directory ")
                          : "The folder " + dir + " of " + kTallyFile + " ") +
             why + code;
  }
  return std::string(kLockFile) + " cannot be made or locked" + code;
}

}  // namespace

std::string BesideTable(std::string_view name) {
  const std::string dir = platform::directory_part(platform::link_target(kTallyFile));
  if (dir.empty()) return std::string(name);
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

platform::Owner BoardOwner() {
  platform::FileFacts table = platform::file_facts(kTallyFile);
  return table.exists ? table.owner : platform::file_facts(".").owner;
}

bool TakeRunLock(Run& run) {
  const std::string path = BesideTable(kLockFile);
  if (run.dryRun && !platform::entry_facts(path).exists) {
    // Not made by a dry run: a real one makes it where it can.
    if (platform::directory_takes_new_files(platform::directory_part(path))) {
      WouldWrite(run, "made once, kept", kLockFile);
      return true;
    }
    platform::Console::screen().line(" " + std::string(kLockFile) +
                                     " cannot be made: the board directory takes no new file.");
    return false;
  }
  auto lock = platform::RunLock::take(path, BoardOwner());
  if (lock.ok()) {
    run.runLock = std::move(lock.value());
    return true;
  }
  auto& screen = platform::Console::screen();
  if (lock.status().code == platform::kPermissionDenied) {
    screen.line(std::string(" Another run of HangStat is under way on this board: this ") +
                (run.dryRun ? "dry run reads nothing while it writes." : "run ends."));
    run.exitCode = kExitBusy;
  } else if (const platform::FileFacts lockFile = platform::entry_facts(BesideTable(kLockFile));
             lockFile.exists && (lockFile.link || !lockFile.regular || lockFile.links > 1)) {
    // Locking a file another name leads to (or from) would lock nothing of ours.
    screen.line(" " + std::string(kLockFile) +
                " is a link, no regular file or a file with other names: it is not this "
                "board's lock, so nothing was done.");
  } else {
    screen.line(" " + LockRefusal(lock.status()) + "; nothing was done.");
  }
  screen.flush();
  return false;
}

void ClearLeftovers(Run& run) {
  for (auto step : kLeftoverSteps) step(run);
}

}  // namespace hangstat
