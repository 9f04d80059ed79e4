// The *.MSG area driver's entry points: opening (and creating) an area, the
// existence test, opening and closing messages, and the operation table
// every *.MSG area copies. An area is a directory of files named after
// their message number, each a 190-byte stored header followed by the
// text, with the echo area's high-water mark kept in message 1.
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/fs.h"
#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/msg_area.h"

namespace msgbase {

namespace msg {
namespace {

// A changed mark is written before the open-message test, so a close refused with MB_MESSAGES_OPEN
// may already have touched message 1. The refused area stays whole and usable.
std::int16_t msg_close_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  MsgData* d = data_of(area);
  if (d->high_water_changed) write_high_water(area, d);
  if (d->open_messages != 0) return fail(MB_MESSAGES_OPEN);
  delete_area<MsgData>(area);
  return succeed(0);
}

// Takes no lock on disk: it tests the handle and clears the error word, so the call succeeds for a
// valid area.
std::int16_t msg_lock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  return succeed(0);
}

std::int16_t msg_unlock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  return succeed(0);
}

constexpr AreaOps kMsgOps{
    .close_area = msg_close_area,
    .open_message = msg_open_message,
    .close_message = msg_close_message,
    .read_message = msg_read_message,
    .write_message = msg_write_message,
    .delete_message = msg_delete_message,
    .lock_area = msg_lock_area,
    .unlock_area = msg_unlock_area,
    .set_text_position = msg_set_text_position,
    .get_text_position = msg_get_text_position,
    .number_to_uid = msg_number_to_uid,
    .uid_to_number = msg_uid_to_number,
    .get_high_water = msg_get_high_water,
    .set_high_water = msg_set_high_water,
    .text_length = msg_text_length,
    .control_length = msg_control_length,
};

}  // namespace

// Resolves the number, opens or makes the file, then builds the handle around it. Only a create
// whose number resolves to 0 is fresh and starts in a temporary file.
MsgHandle* msg_open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  if (!valid_area(area)) return nullptr;
  MsgData* d = data_of(area);
  // Creating makes or empties a file at once.
  if (mode == OPEN_CREATE && d->read_only) return fail(MB_WRITE_FAILED);
  if (!resolve_number(area, d, mode, &number)) return nullptr;

  const bool fresh = mode == OPEN_CREATE && number == 0;
  platform::File file;
  std::string temp_path;
  if (fresh) {
    if (!open_temp(area, d, &file, &temp_path, &number)) return nullptr;
  } else {
    auto opened = platform::File::open(message_path(d, number).text, file_mode(d, mode));
    if (!opened) return fail(mode == OPEN_CREATE ? MB_FILE_ERROR : MB_NOT_FOUND);
    file = std::move(*opened);
  }
  // NUMBER_NEXT and NUMBER_PREVIOUS count from here. A failed file open returns earlier and leaves
  // this assignment undone.
  area->current_number = number;

  auto* msg = new (std::nothrow) MsgMessage();
  // Reading leaves the list alone; a create lists its number at once, before any byte is written.
  const bool listed = msg != nullptr && (mode != OPEN_CREATE || insert_number(area, d, number));
  if (!listed) {
    // Without a handle a fresh file has no owner left to name it, so it is removed; a file opened
    // under its number is just closed.
    delete msg;
    if (fresh)
      discard_temp(file, temp_path);
    else
      (void)file.close();
    return fail(MB_NO_MEMORY);
  }

  msg->area = area;
  msg->id = MSG_ID;
  // A created message is known to be empty, while ALL_ONES marks a length not measured yet.
  msg->message_length = mode == OPEN_CREATE ? 0 : ALL_ONES;
  // Nonzero only for a message this handle made, which is what lets a failed write remove it.
  msg->created_number = fresh ? number : 0;
  msg->temp_path = std::move(temp_path);
  msg->file = std::move(file);
  ++d->open_messages;
  return succeed(msg);
}

std::int16_t msg_close_message(MsgHandle* m) {
  if (!valid_message(m)) return -1;
  MsgMessage* msg = message_of(m);
  // A path still set means the message never took its number. This needs the file and the handle,
  // so it comes before both go.
  if (!msg->temp_path.empty()) drop_unnamed(msg);
  --data_of(msg->area)->open_messages;
  delete[] msg->control;
  msg->file.close();
  msg->id = 0;
  delete msg;
  return succeed(0);
}

}  // namespace msg

using msg::data_of;
using msg::MsgData;

AreaHandle* msg_open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
  AreaHandle* area = new_area<MsgData>(msg::kMsgOps, type);
  if (area == nullptr) return nullptr;
  MsgData* d = data_of(area);

  // The base path must hold the path, the '\' appended to it and a NUL.
  std::size_t length = std::strlen(path);
  // Room is counted for a missing '\' and the NUL: 78 bytes without one need 80 and fit, 79
  // without one need 81 and are refused.
  bool separator = length > 0 && path[length - 1] != '\\';
  if (length + (separator ? 1 : 0) + 1 > msg::kBasePathSize) {
    delete_area<MsgData>(area);
    return fail(MB_NOT_FOUND);
  }
  std::memcpy(d->base_path, path, length + 1);
  add_trailing_char(d->base_path, '\\');
  area->high_water = ALL_ONES;

  // Mode 0 demands an existing directory; other modes try to make it.
  if (!dir_exists(path) && (mode == 0 || !platform::make_directory(path).ok())) {
    delete_area<MsgData>(area);
    return fail(MB_NOT_FOUND);
  }
  if (!msg::scan_directory(area, d)) {
    delete_area<MsgData>(area);
    // delete_area() leaves the error word alone, so the reason the scan gave reaches the caller.
    return nullptr;
  }
  area->header_size = MSG_HEADER_SIZE;
  return succeed(area);
}

AreaHandle* msg_open_area_for_reading(const char* path, std::uint16_t type) {
  // Mode 0 keeps a reader from making the directory.
  AreaHandle* area = msg_open_area(path, 0, type);
  if (area != nullptr) data_of(area)->read_only = true;
  return area;
}

std::string msg_serial_path(AreaHandle* area) {
  return std::string(data_of(area)->base_path) + "msgid.ser";
}

int msg_area_exists(const char* path) {
  // Both answers count as success, so "no" also clears the error word.
  return succeed(dir_exists(path) ? 1 : 0);
}

}  // namespace msgbase
