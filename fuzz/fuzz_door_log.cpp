// A Blue Wave door log of any content, scanned as a run scans its BLUEWAVE
// files against a small table. Hang-ups only ever lower drops, never below
// 0, and the same records cut into two logs lower them alike.
#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hangstat/door_log.h"
#include "hangstat/trap.h"

namespace {

std::vector<hangstat::TallyRow> table() {
  return {{"", 2, 1, 1, 0, 0, 0, 0},        {"Ann Lee", 3, 4, 5, 6, 7, 8, 9},
          {"ANN LEE", 5, 0, 0, 0, 0, 0, 0}, {"Bob", 0, 0, 0, 0, 0, 0, 0},
          {"Ann Lee", 1, 0, 0, 0, 0, 0, 0}, {"Lee", 150, 0, 0, 0, 0, 0, 0}};
}

// Scans `logs`; false when the run stopped.
bool scan(hangstat::Run& run, std::vector<std::string> logs) {
  run.tally = table();
  run.settings.doorLogs = std::move(logs);
  return fuzz::finishes<hangstat::RunStopped>([&] { hangstat::ScanDoorLogs(run); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  const std::string_view bytes = fuzz::bytes_of(data, size);
  fuzz::write_file("BW.LOG", bytes);
  hangstat::Run whole;
  if (!scan(whole, {"BW.LOG"})) return 0;

  const std::vector<hangstat::TallyRow> before = table();
  FUZZ_CHECK(whole.tally.size() == before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    const hangstat::TallyRow &row = whole.tally[i], &old = before[i];
    FUZZ_CHECK(row.name == old.name);
    FUZZ_CHECK(row.drops >= 0 && row.drops <= old.drops);
    FUZZ_CHECK(old.drops - row.drops <= hangstat::kMaxHangUps);
    FUZZ_CHECK(row.timeouts == old.timeouts && row.leech == old.leech &&
               row.dropsAtWarning == old.dropsAtWarning &&
               row.timeoutsAtWarning == old.timeoutsAtWarning &&
               row.leechAtWarning == old.leechAtWarning && row.warningsSent == old.warningsSent);
  }
  // Rows of one name are lowered by the same hang-ups, each stopping at 0.
  const float ann = whole.tally[1].drops, other_ann = whole.tally[4].drops;
  if (ann > 0) {
    FUZZ_CHECK(other_ann == std::max(0.0f, 1 - (3 - ann)));
  } else {
    FUZZ_CHECK(other_ann == 0);
  }

  // A quoted item may run past a line end, so only logs without quotes are
  // cut, and only after a line end.
  if (bytes.find('"') != std::string_view::npos) return 0;
  std::size_t cut = bytes.find('\n', size / 2);
  cut = cut == std::string_view::npos ? size : cut + 1;
  fuzz::write_file("BW1.LOG", bytes.substr(0, cut));
  fuzz::write_file("BW2.LOG", bytes.substr(cut));
  hangstat::Run parts;
  FUZZ_CHECK(scan(parts, {"BW1.LOG", "BW2.LOG"}));
  for (std::size_t i = 0; i < before.size(); ++i)
    FUZZ_CHECK(parts.tally[i].drops == whole.tally[i].drops);
  return 0;
}
