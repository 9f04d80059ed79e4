// HANGSTAT.DAT of any content, loaded as a run loads it. What a load keeps
// must survive a save and a second load unchanged.
#include <string>

#include "fuzz/fuzz_support.h"
#include "hangstat/tally.h"
#include "hangstat/trap.h"

namespace {

// Loads the file in the current directory; false when the run stopped.
bool load(hangstat::Run& run) {
  return fuzz::finishes<hangstat::RunStopped>([&] { hangstat::LoadTally(run); });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  fuzz::write_file(hangstat::kTallyFile, fuzz::bytes_of(data, size));
  hangstat::Run run;
  if (!load(run)) return 0;
  FUZZ_CHECK(!run.tally.empty() && run.tally.size() <= hangstat::kMaxTallyRows);
  FUZZ_CHECK(run.currentEntry == 1);
  if (run.saveRefused) return 0;

  // A name holding a double quote cannot be written back readably; that is
  // the file layout's limit, not the reader's.
  for (const hangstat::TallyRow& row : run.tally)
    if (row.name.find('"') != std::string::npos) return 0;

  const std::string saved = hangstat::TallyText(run);
  fuzz::write_file(hangstat::kTallyFile, saved);
  hangstat::Run again;
  FUZZ_CHECK(load(again));
  FUZZ_CHECK(!again.saveRefused);
  FUZZ_CHECK(hangstat::TallyText(again) == saved);
  return 0;
}
