// The statistics file of the 1.0x releases, any content, as the upgrade
// tool reads it; what it accepts, written in the current layout, must load
// in hangstat with the same names and counts in the same order.
#include <string>

#include "fuzz/fuzz_support.h"
#include "hangstat/tally.h"
#include "hangstat/trap.h"
#include "hsmigrat/new_layout.h"
#include "hsmigrat/old_layout.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  const std::string_view bytes = fuzz::bytes_of(data, size);
  hsmigrat::HasCurrentLayout(bytes);
  fuzz::write_file("OLD.DAT", bytes);
  auto in = platform::TextReader::open("OLD.DAT");
  FUZZ_CHECK(in.ok());
  const hsmigrat::OldFile old = hsmigrat::ReadOldFile(*in);
  if (!old.status.ok()) {
    FUZZ_CHECK(old.status.code == platform::kReadPastEnd);
    return 0;
  }
  FUZZ_CHECK(old.records.size() <= hsmigrat::kMaxRecords);
  FUZZ_CHECK(!old.tooMany || old.records.size() == hsmigrat::kMaxRecords);
  FUZZ_CHECK(old.badCount <= old.records.size());
  for (std::size_t i = 0; i < old.records.size(); ++i) {
    const hsmigrat::OldRecord& r = old.records[i];
    FUZZ_CHECK(r.name.find('"') == std::string::npos);
    if (old.badCount == 0 || i + 1 < old.badCount)
      FUZZ_CHECK(r.drops >= -32768 && r.drops <= 32767);
  }
  if (old.badCount != 0 || old.tooMany || old.records.size() >= hangstat::kMaxTallyRows) return 0;

  fuzz::write_file(hangstat::kTallyFile, hsmigrat::NewLayoutOf(old.records));
  hangstat::Run run;
  FUZZ_CHECK(fuzz::finishes<hangstat::RunStopped>([&] { hangstat::LoadTally(run); }));
  // The file's rows, then the blank row.
  FUZZ_CHECK(run.tally.size() == old.records.size() + 1);
  for (std::size_t i = 0; i < old.records.size(); ++i) {
    const hangstat::TallyRow& row = run.tally[i];
    FUZZ_CHECK(row.name == old.records[i].name);
    FUZZ_CHECK(row.drops == static_cast<float>(old.records[i].drops));
    FUZZ_CHECK(row.timeouts == 0 && row.leech == 0 && row.warningsSent == 0);
  }
  return 0;
}
