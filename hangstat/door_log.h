// The Blue Wave door log scanner: hang-ups done with the door's own command
// are not carrier drops, so each one takes a drop off the caller's total.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"

namespace hangstat {

// What the door logs of one run showed; the current door user carries over
// from one log to the next.
struct DoorScan {
  std::string currentUser;
  std::vector<std::string> hangUpList;  // at most kMaxHangUps
  bool fullReported = false;
};

// Reads every BLUEWAVE log of the settings (those that cannot be opened are
// skipped) and lowers `drops` of every row named exactly as a hang-up entry,
// once per entry, never below 0.
void ScanDoorLogs(Run& run);

// One comma-separated record of a door log.
void ScanDoorRecord(DoorScan& scan, std::string_view record);

// Takes one drop off the matching rows for each entry of the list.
void ApplyHangUps(Run& run, const std::vector<std::string>& hangUpList);

}  // namespace hangstat
