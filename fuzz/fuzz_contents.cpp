// The poster's contents file, any content: it must become the same lines,
// each ending in CR, whatever line ends the file used, up to a Ctrl-Z, with
// a blank for every NUL.
#include <ostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "quiller/contents.h"
#include "quiller/poster.h"

namespace {

// The text the message is to carry, worked out byte by byte.
std::string expected_text(std::string_view bytes) {
  std::string text;
  bool open_line = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      text += '\r';
      open_line = false;
    } else {
      text += c == '\0' ? ' ' : c;
      open_line = true;
    }
  }
  if (open_line) text += '\r';
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const std::string_view bytes = fuzz::bytes_of(data, size);
  const std::string path = fuzz::write_file("MSGTMP$$.$", bytes);
  const fuzz::InWorkDir here;
  std::ostream nowhere(nullptr);
  quiller::Poster p(nowhere);
  // A file that is there and readable never stops the run.
  FUZZ_CHECK(fuzz::finishes<quiller::Stop>([&] { quiller::read_contents(p, path); }));
  FUZZ_CHECK(p.contentsPath == path);
  if (size < quiller::kTextLimit) FUZZ_CHECK(p.text == expected_text(bytes));
  return 0;
}
