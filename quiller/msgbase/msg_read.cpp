// Reading *.MSG messages: the stored header, the kludge block taken off the
// front of the text into the control string, the text, its position and
// lengths, and the lookups between numbers and unique ids.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "quiller/msgbase/control.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_area.h"
#include "quiller/msgbase/msg_format.h"

namespace msgbase::msg {

namespace {

constexpr std::uint32_t kScratchSize = 512;

// The stored header at the front of the file, as the layer's header.
bool read_stored_header(platform::File& file, MsgHeader* header) {
  std::uint8_t raw[STORED_HEADER_SIZE];
  if (!read_whole(file, 0, raw, STORED_HEADER_SIZE)) return false;
  StoredHeader stored = decode_stored_header(raw);
  *header = header_from_stored(stored, layer_config().default_zone);
  blank_controls(header->from);
  blank_controls(header->to);
  blank_controls(header->subject);
  return true;
}

// Takes the kludge block off the front of the first `*delivered` text bytes
// into the handle's control string; false when memory runs out.
bool take_kludge_block(MsgMessage* msg, char* buffer, std::uint32_t* delivered) {
  std::size_t block = 0;
  char* extracted = extract_control_bounded(buffer, *delivered, &block);
  if (extracted == nullptr) return false;
  msg->control = extracted;
  msg->control_length = static_cast<std::uint32_t>(std::strlen(extracted) + 1);
  msg->kludge_size = static_cast<std::uint32_t>(block);
  std::memmove(buffer, buffer + block, *delivered - block);
  *delivered -= static_cast<std::uint32_t>(block);
  return true;
}

}  // namespace

std::uint32_t msg_read_message(MsgHandle* m, MsgHeader* header, std::uint32_t offset,
                               std::uint32_t count, char* text, std::uint32_t control_size,
                               char* control) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  platform::File& file = msg->file;
  if (control_size == 0) control = nullptr;
  if (count == 0) text = nullptr;

  if (header != nullptr && !read_stored_header(file, header)) return fail(MB_FILE_ERROR);

  // The first read takes the kludge block off the front of the text; a
  // small or missing buffer is replaced by a scratch one for it.
  std::unique_ptr<char[]> scratch;
  char* buffer = text;
  std::uint32_t room = count;
  if (msg->control == nullptr && (text == nullptr || count < kScratchSize)) {
    scratch.reset(new (std::nothrow) char[kScratchSize + 1]);
    if (!scratch) return fail(MB_NO_MEMORY);
    buffer = scratch.get();
    room = kScratchSize;
  }

  std::uint32_t delivered = 0;
  if (buffer != nullptr) {
    // Fewer bytes than room at the end of the file.
    std::uint64_t at = STORED_HEADER_SIZE + static_cast<std::uint64_t>(msg->kludge_size) + offset;
    auto got = file.read_at(at, buffer, room);
    if (!got) return fail(MB_FILE_ERROR);
    delivered = static_cast<std::uint32_t>(*got);
    if (msg->control == nullptr && delivered > 0 && offset == 0 &&
        !take_kludge_block(msg, buffer, &delivered))
      return fail(MB_NO_MEMORY);
    if (!scratch) msg->text_position = offset + delivered;
  }

  // The address lines are absorbed from a copy, so that the cache keeps them
  // for the next header read of this message.
  const char* lines = msg->control;
  std::unique_ptr<char[]> absorbed;
  if (header != nullptr && lines != nullptr) {
    absorbed.reset(copy_substring(lines, 0, std::strlen(lines)));
    if (!absorbed) return fail(MB_NO_MEMORY);
    absorb_address_lines(absorbed.get(), &header->orig, &header->dest);
    lines = absorbed.get();
  }
  if (control != nullptr && lines != nullptr)
    std::memcpy(control, lines, std::min<std::size_t>(std::strlen(lines) + 1, control_size));
  return succeed(scratch ? 0 : delivered);
}

std::int16_t msg_set_text_position(MsgHandle* m, std::uint32_t position) {
  if (!valid_message(m)) return 0;
  MsgMessage* msg = message_of(m);
  msg->text_position = position;
  return succeed(0);
}

std::uint32_t msg_get_text_position(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  return succeed(message_of(m)->text_position);
}

std::uint32_t msg_text_length(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  if (msg->message_length == ALL_ONES) {
    auto size = msg->file.size();
    msg->message_length = size && *size > STORED_HEADER_SIZE
                              ? static_cast<std::uint32_t>(*size - STORED_HEADER_SIZE)
                              : 0;
  }
  if (msg->control_length == ALL_ONES &&
      msg_read_message(m, nullptr, 0, 0, nullptr, 0, nullptr) == ALL_ONES)
    return 0;
  return msg->message_length > msg->kludge_size ? msg->message_length - msg->kludge_size : 0;
}

std::uint32_t msg_control_length(MsgHandle* m) {
  if (!valid_message(m)) return ALL_ONES;
  MsgMessage* msg = message_of(m);
  if (msg->control_length == ALL_ONES &&
      msg_read_message(m, nullptr, 0, 0, nullptr, 0, nullptr) == ALL_ONES)
    return 0;
  return msg->control_length;
}

// Message numbers are this driver's unique ids.
std::uint32_t msg_number_to_uid(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return ALL_ONES;
  return succeed(number);
}

std::uint32_t msg_uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
  if (!valid_area(area)) return ALL_ONES;
  const MsgData* d = data_of(area);
  auto id = static_cast<std::uint16_t>(uid);
  std::uint32_t count = area->message_count;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t n = d->numbers[i];
    if (n == id) return succeed(n);
    if (mode == UID_AT_OR_ABOVE && n > id) return succeed(n);
    if (mode == UID_AT_OR_BELOW && n < id && (i + 1 == count || d->numbers[i + 1] > id))
      return succeed(n);
  }
  return fail(MB_NOT_FOUND, 0);
}

}  // namespace msgbase::msg
