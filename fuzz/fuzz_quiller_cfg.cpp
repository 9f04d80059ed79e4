// The poster's configuration file, any content, read at the place of an X
// switch. A CONTENTS line may name the contents file that lies beside it.
#include <ostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quiller/config_file.h"
#include "quiller/poster.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  fuzz::write_file("MSGTMP$$.$", "Hello,\r\nthree drops this week.\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  fuzz::write_file("quiller.cfg", fuzz::bytes_of(data, size));
  std::ostream nowhere(nullptr);
  quiller::Poster p(nowhere);
  p.configPath = "Quiller.cfg";
  // A CONTENTS line naming no file ends the run, as it should.
  if (!fuzz::finishes<quiller::Stop>([&] { quiller::read_config_file(p); })) return 0;
  // Whatever the lines said, the settings stay within their limits.
  FUZZ_CHECK(p.areaType == msgbase::AREA_TYPE_SQUISH || p.areaType == quiller::kTypeMsgEcho);
  FUZZ_CHECK(p.originLine.starts_with(quiller::kOriginPrefix));
  FUZZ_CHECK(p.originLine.size() <=
             std::string_view(quiller::kOriginPrefix).size() + quiller::kMaxOriginText);
  FUZZ_CHECK(p.areaDir.size() <= quiller::kMaxAreaDir);
  FUZZ_CHECK(p.editorPath.size() <= quiller::kMaxEditorPath);
  FUZZ_CHECK((p.header.attributes & ~std::uint32_t{msgbase::ATTR_PRIVATE | msgbase::ATTR_CRASH |
                                                   msgbase::ATTR_KILLSENT}) == 0);
  FUZZ_CHECK(p.originAddress.empty() ||
             (p.originAddress.front() == '(' && p.originAddress.back() == ')'));
  FUZZ_CHECK(p.text.empty() || p.text.back() == '\r');
  return 0;
}
