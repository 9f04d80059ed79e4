// HANGSTAT.CFG of any content, read as a run reads it.
#include <string>

#include "fuzz/fuzz_support.h"
#include "hangstat/settings.h"
#include "hangstat/trap.h"

namespace {

bool has_lower_case(const std::string& s) {
  for (char c : s)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

void check(const hangstat::Settings& s) {
  FUZZ_CHECK(!s.sysopNames.empty() && s.sysopNames.size() <= hangstat::kMaxSysops);
  FUZZ_CHECK(!s.sysopNames[0].empty());
  FUZZ_CHECK(s.bbsLogs.size() <= hangstat::kMaxBbsLogs);
  FUZZ_CHECK(s.doorLogs.size() <= hangstat::kMaxDoorLogs);
  for (const std::string* path : {&s.reportPath, &s.mecPath})
    FUZZ_CHECK(path->empty() || path->back() == '\\');
  FUZZ_CHECK(s.sortBy.empty() || s.sortBy == "NAME" || s.sortBy == "NUMBER");

  // Values are held in upper case; only the sysop names and the colour
  // tags ("[white on blue]") are not.
  for (const std::string* text : {&s.bbsName, &s.headerFile, &s.reportPath, &s.mecPath, &s.address,
                                  &s.msgPath, &s.cdContent, &s.toContent, &s.lzContent})
    FUZZ_CHECK(!has_lower_case(*text));
  for (const auto& logs : {s.bbsLogs, s.doorLogs})
    for (const std::string& log : logs) FUZZ_CHECK(!has_lower_case(log));

  // No warnings without an address, nor without the template they use.
  if (s.address.empty()) FUZZ_CHECK(s.cdThreshold == 0 && s.toThreshold == 0 && s.lzThreshold == 0);
  if (s.cdContent.empty()) FUZZ_CHECK(s.cdThreshold == 0);
  if (s.toContent.empty()) FUZZ_CHECK(s.toThreshold == 0);
  if (s.lzContent.empty()) FUZZ_CHECK(s.lzThreshold == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  fuzz::write_file(hangstat::kConfigFile, fuzz::bytes_of(data, size));
  hangstat::Run run;
  bool read = false;
  if (!fuzz::finishes<hangstat::RunStopped>([&] { read = hangstat::ReadSettings(run); }))
    return 0;  // the run's own stop, with its message
  FUZZ_CHECK(read);
  check(run.settings);
  return 0;
}
