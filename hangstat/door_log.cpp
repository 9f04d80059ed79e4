// The Blue Wave door log scanner.
#include "hangstat/door_log.h"

#include "hangstat/text_files.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"

namespace hangstat {

namespace {

constexpr std::string_view kEntering = "entering The Blue Wave Mail Door";
constexpr std::string_view kTag = "BWMX";
constexpr std::string_view kHangUp = "User Hanging up through door";

// "<18-character prefix>BWMX <name> entering The Blue Wave Mail Door"
constexpr long kNameOffset = 4;
constexpr long kNameBase = 23;

void ScanDoorLog(Run& run, DoorScan& scan, std::string_view fileName) {
  if (!FileExists(fileName)) return;
  if (ForEachItem(run, fileName,
                  [&scan](std::string_view record) { ScanDoorRecord(scan, record); }))
    run.logsRead.emplace_back(fileName);
}

}  // namespace

void ScanDoorRecord(DoorScan& scan, std::string_view record) {
  if (const long q = Position(record, kEntering); q > 0) {
    const long p = Position(record, kTag);
    scan.currentUser = CleanName(Cut(record, p + kNameOffset, q - kNameBase));
  }
  if (record.find(kHangUp) == std::string_view::npos) return;
  if (scan.hangUpList.size() < static_cast<std::size_t>(kMaxHangUps)) {
    scan.hangUpList.push_back(scan.currentUser);
  } else if (!scan.fullReported) {
    scan.fullReported = true;
    platform::Console::screen().line(" Hang-up list full (" + std::to_string(kMaxHangUps) +
                                     "): the door hang-up of " + scan.currentUser +
                                     " and later ones were not taken off.");
  }
  scan.currentUser.clear();
}

void ApplyHangUps(Run& run, const std::vector<std::string>& hangUpList) {
  for (const std::string& name : hangUpList) {
    for (TallyRow& row : run.tally) {
      if (row.name != name) continue;
      row.drops -= 1;
      if (row.drops < 0) row.drops = 0;
    }
  }
}

void ScanDoorLogs(Run& run) {
  DoorScan scan;
  run.doorScanRan = true;
  for (const std::string& log : run.settings.doorLogs) ScanDoorLog(run, scan, log);
  ApplyHangUps(run, scan.hangUpList);
}

}  // namespace hangstat
