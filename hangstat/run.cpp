// The run sequence of hangstat.
#include "hangstat/run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "hangstat/bbs_log.h"
#include "hangstat/door_log.h"
#include "hangstat/dry_run.h"
#include "hangstat/log_journal.h"
#include "hangstat/reports.h"
#include "hangstat/run_lock.h"
#include "hangstat/settings.h"
#include "hangstat/staged_output.h"
#include "hangstat/tally.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/signals.h"

namespace hangstat {

namespace {

constexpr std::uint32_t Fnv1a(std::string_view text) {
  std::uint32_t sum = 2166136261u;
  for (char c : text) sum = (sum ^ static_cast<unsigned char>(c)) * 16777619u;
  return sum;
}

static_assert(kCredit.size() == 30, "the banner has room for 30 characters");
// Taken when the program is built; the check at start compares the bytes the
// banner will show against it.
constexpr std::uint32_t kCreditSum = Fnv1a(kCredit);

void ShowBanner() {
  auto& screen = platform::Console::screen();
  screen.clear();
  screen.move_to(5, 27);
  screen.colour(1, 3);
  screen.line(std::string("    HANGSTAT ") + kVersion + "    ");
  screen.move_to(6, 27);
  screen.colour(3, 1);
  screen.line(kCredit);
}

// A log this run meant to read but could not is kept: deleting it would lose
// its calls. Door logs are read only by a full pass; on the short path they
// are deleted as they stand, as the board has always done.
void AddEach(Run& run, const std::vector<std::string>& logs, bool onlyRead,
             std::vector<std::string>& doomed) {
  for (const std::string& log : logs) {
    if (onlyRead && std::find(run.logsRead.begin(), run.logsRead.end(), log) == run.logsRead.end())
      continue;
    if (!FileExists(log) || !LogThere(run, log)) continue;
    doomed.push_back(log);
  }
}

bool HasEntries(const std::vector<std::string>& list) {
  return !list.empty() && !list[0].empty();
}

// A stop request (platform/signals.h) is acted on only here, between steps
// that leave the board whole; the warning pass has its own check per post.
bool StopAsked() {
  return platform::stop_requested() != 0;
}

void SayStopped(std::string_view what) {
  platform::Console::screen().line(" HangStat was asked to stop (" + platform::stop_request_name() +
                                   "): " + std::string(what));
}

// Up to the save's first file nothing is written: the next run counts the
// same logs again.
void StopUnwritten(Run& run) {
  SayStopped("nothing was written; the next run counts the logs.");
  run.exitCode = kExitStopped;
}

bool DeletionsAsked(const Run& run) {
  return run.commandTail.find("-KMAX") != std::string::npos ||
         run.commandTail.find("-KBLU") != std::string::npos;
}

}  // namespace

bool CreditIntact(std::string_view text) {
  // Read through volatile so that the sum is taken of the bytes in memory,
  // not folded away at build time.
  const volatile char* bytes = text.data();
  std::uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i < text.size(); ++i) {
    sum = (sum ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
  }
  return text.size() == kCredit.size() && sum == kCreditSum;
}

void DeleteLogs(Run& run) {
  std::vector<std::string> doomed;
  if (run.commandTail.find("-KMAX") != std::string::npos)
    AddEach(run, run.settings.bbsLogs, true, doomed);
  if (run.commandTail.find("-KBLU") != std::string::npos)
    AddEach(run, run.settings.doorLogs, run.doorScanRan, doomed);
  DeleteConsumedLogs(run, doomed);
  SettleJournal(run);
}

void RunSequence(Run& run, std::string_view commandTail) {
  run.commandTail = Upper(TrimLeft(commandTail));
  if (!CreditIntact(kCredit)) return;
  run.exitCode = kExitStopped;  // until the run is under way
  if (!ReadSettings(run)) return;
  if (!TakeRunLock(run)) return;
  run.exitCode = kExitDone;
  FinishJournal(run);
  run.currentEntry = 1;
  ShowBanner();
  // After the banner: a leftover it leaves in place is named on the screen.
  if (!run.dryRun) ClearLeftovers(run);

  for (const std::string& log : run.settings.bbsLogs) {
    if (StopAsked()) break;
    ScanBbsLog(run, log);
  }
  if (StopAsked()) return StopUnwritten(run);

  auto& screen = platform::Console::screen();
  const Settings& s = run.settings;
  // A day table that filled during the scan has been folded into the totals.
  if (run.currentEntry == 1 && !run.tallyLoaded) {
    if (!s.quietMode) {
      screen.line("");
      screen.line(" Nothing To Report Today. ");
    }
    screen.line("");
    if (StopAsked()) return SayStopped("the logs are kept for the next run.");
    DeleteLogs(run);
    return;
  }

  FoldDay(run);
  if (HasEntries(s.doorLogs)) ScanDoorLogs(run);
  if (!s.sortBy.empty()) SortTable(run);
  if (StopAsked()) return StopUnwritten(run);
  if (!PrepareSave(run)) {
    run.exitCode = kExitStopped;
    return;
  }
  if (s.makeMec && s.headerFile.empty()) WritePublicBulletin(run);
  if (!s.headerFile.empty()) WriteHeaderBulletin(run);
  if (s.reportType != ReportType::kMec) {
    // The bulletins carry the colours; a plain report must not.
    Settings& colours = run.settings;
    colours.TitleColour.clear();
    colours.FrameColour.clear();
    colours.BbsNameColour.clear();
    colours.NameColour.clear();
    colours.CountColour.clear();
  }
  WriteSysopReport(run);
  SaveTally(run);
  screen.line("");
  if (!run.tallySaved) {
    // Reports put in place are kept as the board's, whatever became of the table.
    SyncStagedFolders(run);
    // The logs are the only record of this run's counts now.
    screen.line(" HANGSTAT.DAT could not be written: the logs are kept for the next run.");
    run.exitCode = kExitStopped;
    return;
  }
  if (StopAsked()) {
    // The journal saved with the table names the logs to delete: the next
    // run deletes them without counting them again.
    SayStopped(DeletionsAsked(run)
                   ? "the counts are saved, and the next run deletes the logs they came from."
                   : "the counts are saved.");
    return;
  }
  DeleteLogs(run);
}

int Main(std::string_view commandTail, bool dryRun) {
  Run run;
  run.dryRun = dryRun;
  auto& screen = platform::Console::screen();
  try {
    RunSequence(run, commandTail);
  } catch (const RunStopped&) {
    // The trap has printed why.
    run.exitCode = kExitStopped;
  } catch (const std::exception& e) {
    screen.line(std::string(" HangStat stopped: ") + e.what());
    run.exitCode = kExitStopped;
  }
  if (run.dryRun) run.exitCode = EndDryRun(run);
  screen.flush();
  return run.exitCode;
}

}  // namespace hangstat
