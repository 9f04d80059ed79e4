// Writing *.MSG messages: the stored header, the address lines the header
// cannot hold, the control string as kludge lines and the text; a new
// message named only once it is whole, or taken back whole when a write
// fails; and deleting messages.
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_area.h"
#include "quiller/msgbase/msg_format.h"

namespace msgbase::msg {

namespace {

std::int16_t write_parts(MsgMessage* msg, std::uint16_t append, const MsgHeader* header,
                         const char* text, std::uint32_t text_length, std::uint32_t control_length,
                         const char* control) {
  if (control_length == 0) control = nullptr;
  platform::File& file = msg->file;
  auto refused = [] { return fail(MB_WRITE_FAILED, std::int16_t{-1}); };

  std::uint64_t at = 0;
  // Nothing to write is no transfer, and so no failure even through a
  // handle whose message was taken back.
  auto put = [&](const void* bytes, std::size_t n) {
    if (n != 0 && !write_whole(file, at, bytes, n)) return false;
    at += n;
    return true;
  };
  if (header != nullptr) {
    std::uint8_t raw[STORED_HEADER_SIZE];
    encode_stored_header(stored_from_header(*header), raw);
    if (!put(raw, STORED_HEADER_SIZE)) return refused();
    // Addresses the stored header cannot hold go in front of the text, once,
    // and not into a message whose kludges a read has already found.
    if (!append && static_cast<std::int32_t>(msg->control_length) <= 0 &&
        msg->header_kludge_bytes == 0) {
      std::string lines = header_kludge_lines(*header, layer_config().default_zone);
      if (!put(lines.data(), lines.size())) return refused();
      msg->header_kludge_bytes = static_cast<std::uint16_t>(lines.size());
    }
  } else if (!append || control != nullptr) {
    at = STORED_HEADER_SIZE + msg->header_kludge_bytes;
  }

  if (control != nullptr) {
    char* lines = control_to_kludge_lines(control);
    if (lines == nullptr) return fail(MB_NO_MEMORY);
    bool written = put(lines, std::strlen(lines));
    delete[] lines;
    if (!written) return refused();
  }
  if (append) {
    auto end = file.size();
    if (!end) return refused();
    at = *end;
  }
  if (text != nullptr && !put(text, text_length)) return refused();
  return succeed(0);
}

}  // namespace

std::int16_t msg_write_message(MsgHandle* m, std::uint16_t append, const MsgHeader* header,
                               const char* text, std::uint32_t text_length, std::uint32_t,
                               std::uint32_t control_length, const char* control) {
  if (!valid_message(m)) return -1;
  MsgMessage* msg = message_of(m);
  if (data_of(msg->area)->read_only) return fail(MB_WRITE_FAILED);
  std::int16_t result =
      write_parts(msg, append, header, text, text_length, control_length, control);
  if (result == 0 && !msg->temp_path.empty() && !name_message(msg)) result = fail(MB_WRITE_FAILED);
  if (result != 0 && msg->created_number != 0) {
    KeepError keep;
    take_back(msg);
  }
  return result;
}

std::int16_t msg_delete_message(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return -1;
  MsgData* d = data_of(area);
  if (d->read_only) return fail(MB_WRITE_FAILED);
  if (find_number(d, number) == ALL_ONES) return fail(MB_NOT_FOUND);
  MessagePath path = message_path(d, number);
  bool removed = platform::remove_file(path.text).ok();
  // The list keeps agreeing with the directory: a file that is still there
  // stays listed, one that is gone all the same does not.
  if (!removed && file_exists(path.text)) return fail(MB_NOT_FOUND);
  forget_number(area, d, number);
  if (!removed) return fail(MB_NOT_FOUND);
  std::uint32_t mark = msg_get_high_water(area);
  if (mark != ALL_ONES && mark != 0 && mark >= number) msg_set_high_water(area, number - 1);
  return succeed(0);
}

}  // namespace msgbase::msg
