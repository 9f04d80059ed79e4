// The Blue Wave door log scanner.
#include "hangstat/door_log.h"

#include "hangstat/dry_run.h"
#include "hangstat/log_journal.h"
#include "hangstat/long_line.h"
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
// Subtracted from the position of the entering marker to get the length of the cut. For Ann Lee
// the tag is at 19 and the marker at 32: 9 characters from 23 on, the name with a blank on either
// side.
constexpr long kNameBase = 23;

// The markers for records longer than the kept bytes.
constexpr std::string_view kAllMarkers[] = {kEntering, kTag, kHangUp};

// One record: `q` is the position of the entering marker (0 when absent),
// `user(q)` cuts the name.
template <class User>
void ApplyRecord(DoorScan& scan, long q, bool hangUp, User user) {
  // Done before the hang-up is handled, so a record with both markers charges the caller it names.
  if (q > 0) scan.currentUser = user(q);
  if (!hangUp) return;
  if (scan.hangUpList.size() < static_cast<std::size_t>(kMaxHangUps)) {
    scan.hangUpList.push_back(scan.currentUser);
  } else if (!scan.fullReported) {
    scan.fullReported = true;
    platform::Console::screen().line(" Hang-up list full (" + std::to_string(kMaxHangUps) +
                                     "): the door hang-up of " + scan.currentUser +
                                     " and later ones were not taken off.");
  }
  // Cleared even when the list is full. Another hang-up with no entering record in between is
  // listed under an empty name.
  scan.currentUser.clear();
}

void ScanDoorLog(Run& run, DoorScan& scan, std::string_view fileName) {
  if (!FileExists(fileName) || !LogThere(run, fileName)) {
    if (!fileName.empty()) SayMissing("BLUEWAVE", fileName, "cannot be opened");
    return;
  }
  // A record longer than the kept bytes is scanned as it streams past.
  LongLine rest(kAllMarkers, 1, kNameOffset);
  std::uint64_t start = 0;  // the log offset of the record
  auto apply = [&scan, &rest](std::string_view record) {
    if (!rest.cut_short()) {
      ScanDoorRecord(scan, record);
      return;
    }
    ApplyRecord(scan, rest.position(0), rest.position(2) > 0, [&](long q) {
      return CleanName(rest.cut(record, rest.position(1) + kNameOffset, q - kNameBase));
    });
    rest.reset();
  };
  const bool whole = ForEachPiece(
      run, fileName,
      [&rest, &start](platform::TextReader& in, std::string& record) {
        start = in.position();
        return NextItem(in, record, &rest);
      },
      [&](std::string_view record) {
        // The counts of the log may end only where no door user is pending
        // a hang-up: a later run reads again from the user's entering record.
        const std::string was = scan.currentUser;
        apply(record);
        if (scan.currentUser == was) return;
        if (!was.empty()) ReleaseHeld(run);
        if (!scan.currentUser.empty()) HoldFrom(run, start);
      });
  if (whole) run.logsRead.emplace_back(fileName);
}

}  // namespace

void ScanDoorRecord(DoorScan& scan, std::string_view record) {
  ApplyRecord(scan, Position(record, kEntering), record.find(kHangUp) != std::string_view::npos,
              [record](long q) {
                const long p = Position(record, kTag);
                return CleanName(Cut(record, p + kNameOffset, q - kNameBase));
              });
}

void ApplyHangUps(Run& run, const std::vector<std::string>& hangUpList) {
  for (const std::string& name : hangUpList) {
    for (TallyRow& row : run.tally) {
      // The search goes on after a match: rows of one name with 3 and 1 drops end at 1 and 0 after
      // two entries.
      if (row.name != name) continue;
      row.drops -= 1;
      if (row.drops < 0) row.drops = 0;
    }
  }
}

void ScanDoorLogs(Run& run) {
  DoorScan scan;
  run.doorScanRan = true;
  EndHolding(run);  // a call the BBS logs left open stays uncounted
  for (const std::string& log : run.settings.doorLogs) ScanDoorLog(run, scan, log);
  ApplyHangUps(run, scan.hangUpList);
}

}  // namespace hangstat
