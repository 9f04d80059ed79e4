// Reading a *.MSG message of any content: the bytes become 1.MSG of an echo
// area, which is opened, read in the ways a reader uses (header, control
// lines, the whole text, a part of it) and closed again.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_msgbase.h"
#include "fuzz/fuzz_support.h"
#include "quiller/msgbase/msgbase.h"

namespace {

using namespace msgbase;

constexpr std::size_t kStoredHeader = 190;

// The area's name as the layer is given it, inside the scratch directory.
std::string area_dir() {
  static const std::string dir = [] {
    std::filesystem::create_directory(fuzz::work_dir() / "area");
    return std::string("area");
  }();
  return dir;
}

// Opens message 1, reads it piece by piece and closes it.
void read_in_parts(AreaHandle* area) {
  MsgHandle* msg = open_message(area, OPEN_READ, 1);
  FUZZ_CHECK(msg != nullptr);
  const std::uint32_t text_size = text_length(msg);
  const std::uint32_t control_size = control_length(msg);

  MsgHeader header;
  FUZZ_CHECK(read_message(msg, &header, 0, 0, nullptr, 0, nullptr) == 0);
  fuzz::check_read_header(header);

  std::vector<char> control;
  if (control_size != ALL_ONES) {
    FUZZ_CHECK(control_size >= 1);
    control.assign(control_size, '\x7f');
  }
  // Exactly the room asked for, so that a read past it is caught.
  const std::uint32_t room = text_size + 1 < 512 ? 512 : text_size + 1;
  std::unique_ptr<char[]> text(new char[room]);
  std::uint32_t got =
      read_message(msg, nullptr, 0, room, text.get(), static_cast<std::uint32_t>(control.size()),
                   control.empty() ? nullptr : control.data());
  FUZZ_CHECK(got == text_size);
  if (!control.empty()) FUZZ_CHECK(std::memchr(control.data(), 0, control.size()) != nullptr);
  FUZZ_CHECK(get_text_position(msg) == got);

  const std::uint32_t middle = text_size / 2;
  got = read_message(msg, nullptr, middle, room, text.get(), 0, nullptr);
  FUZZ_CHECK(got == text_size - middle);
  FUZZ_CHECK(set_text_position(msg, 0) == 0);
  FUZZ_CHECK(close_message(msg) == 0);
}

// Opens message 1 and reads header, control and text in one call, as a
// reader that knows nothing yet does.
void read_at_once(AreaHandle* area, std::size_t file_size) {
  MsgHandle* msg = open_message(area, OPEN_READ, NUMBER_CURRENT);
  FUZZ_CHECK(msg != nullptr);
  MsgHeader header;
  const std::uint32_t room = static_cast<std::uint32_t>(file_size);
  std::unique_ptr<char[]> text(new char[room]);
  std::vector<char> control(64);
  std::uint32_t got = read_message(msg, &header, 0, room, text.get(),
                                   static_cast<std::uint32_t>(control.size()), control.data());
  FUZZ_CHECK(got != ALL_ONES && got <= file_size - kStoredHeader);
  fuzz::check_read_header(header);
  text_length(msg);
  control_length(msg);
  FUZZ_CHECK(close_message(msg) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  // Stored text lengths are 16-bit words; longer files are not messages.
  if (size > 60000) return 0;
  const std::string dir = area_dir();
  fuzz::write_file("area/1.MSG", fuzz::bytes_of(data, size));
  const fuzz::InWorkDir here;

  open_layer(LayerConfig{});
  AreaHandle* area = open_area(dir.c_str(), 0, AREA_TYPE_MSG | AREA_TYPE_ECHO);
  FUZZ_CHECK(area != nullptr);
  // Files shorter than a stored header are not messages.
  FUZZ_CHECK(area->message_count == (size >= kStoredHeader ? 1u : 0u));
  if (size >= kStoredHeader) {
    read_in_parts(area);
    // The only message is the current one; there is none beside it.
    FUZZ_CHECK(open_message(area, OPEN_READ, NUMBER_NEXT) == nullptr);
    FUZZ_CHECK(open_message(area, OPEN_READ, NUMBER_PREVIOUS) == nullptr);
    read_at_once(area, size);
  } else {
    FUZZ_CHECK(open_message(area, OPEN_READ, 1) == nullptr && msgbase_error == MB_NOT_FOUND);
  }
  get_high_water(area);
  uid_to_number(area, 1, UID_AT_OR_ABOVE);
  FUZZ_CHECK(close_area(area) == 0);
  close_layer();
  return 0;
}
