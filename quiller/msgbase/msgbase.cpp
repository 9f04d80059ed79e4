// The layer's frame: start and end, opening an area by type, handle tests
// and the wrappers that dispatch through each area's operation table.
#include "quiller/msgbase/msgbase.h"

#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/files.h"

namespace msgbase {

// One variable serves the whole layer, so a later failure on any area overwrites the reason for an
// earlier one. The handle tests below leave it alone when they pass.
std::uint16_t msgbase_error = MB_OK;

namespace {

LayerConfig g_config;
void (*g_lock_wait_notice)() = nullptr;
void (*g_change_notice)(bool, const std::string&) = nullptr;

}  // namespace

std::int16_t open_layer(const LayerConfig& config) {
  g_config = config;
  // The caller's sharing value is always replaced: {0, 1, 0} keeps its default zone of 1, but
  // sharing becomes 1 or 0 by what sharing_present() finds.
  g_config.sharing = sharing_present() ? 1 : 0;
  return 0;
}

std::int16_t close_layer() {
  return 0;
}

// The reference is to the live copy, so a later open_layer changes what its holder sees.
const LayerConfig& layer_config() {
  return g_config;
}

AreaHandle* open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
  // A bit test rather than a comparison lets the echo flag ride along: 0x82 goes to Squish, 0x81
  // to *.MSG. A type with neither driver bit also lands in *.MSG.
  if (type & AREA_TYPE_SQUISH) return squish_open_area(path, mode, type);
  return msg_open_area(path, mode, type);
}

AreaHandle* open_area_for_reading(const char* path, std::uint16_t type) {
  if (type & AREA_TYPE_SQUISH) return squish_open_area_for_reading(path, type);
  return msg_open_area_for_reading(path, type);
}

void set_lock_wait_notice(void (*notice)()) {
  g_lock_wait_notice = notice;
}

void (*lock_wait_notice())() {
  return g_lock_wait_notice;
}

void set_change_notice(void (*notice)(bool warning, const std::string& text)) {
  g_change_notice = notice;
}

void (*change_notice())(bool warning, const std::string& text) {
  return g_change_notice;
}

int area_exists(std::uint16_t type, const char* path) {
  if (type & AREA_TYPE_SQUISH) return squish_area_exists(path);
  return msg_area_exists(path);
}

// The mark is read through the pointer, so anything but null must point to readable memory.
bool valid_area(const AreaHandle* area) {
  if (area != nullptr && area->id == AREA_ID) return true;
  return fail(MB_BAD_HANDLE);
}

// The order matters: msg->area is followed only once the message's own mark matches. After a pass,
// the wrappers can use msg->area->ops without testing the area again.
bool valid_message(const MsgHandle* msg) {
  if (msg != nullptr && msg->id == MSG_ID && valid_area(msg->area)) return true;
  return fail(MB_BAD_HANDLE);
}

std::int16_t close_area(AreaHandle* area) {
  return valid_area(area) ? area->ops->close_area(area) : -1;
}

MsgHandle* open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  return valid_area(area) ? area->ops->open_message(area, mode, number) : nullptr;
}

std::int16_t close_message(MsgHandle* msg) {
  return valid_message(msg) ? msg->area->ops->close_message(msg) : -1;
}

std::uint32_t read_message(MsgHandle* msg, MsgHeader* header, std::uint32_t offset,
                           std::uint32_t count, char* text, std::uint32_t control_length,
                           char* control) {
  // Failure is ALL_ONES because 0 is a good result, as when only the header is asked for.
  if (!valid_message(msg)) return ALL_ONES;
  return msg->area->ops->read_message(msg, header, offset, count, text, control_length, control);
}

std::int16_t write_message(MsgHandle* msg, std::uint16_t append, const MsgHeader* header,
                           const char* text, std::uint32_t text_length, std::uint32_t total_length,
                           std::uint32_t control_length, const char* control) {
  if (!valid_message(msg)) return -1;
  return msg->area->ops->write_message(msg, append, header, text, text_length, total_length,
                                       control_length, control);
}

std::int16_t delete_message(AreaHandle* area, std::uint32_t number) {
  return valid_area(area) ? area->ops->delete_message(area, number) : -1;
}

std::int16_t lock_area(AreaHandle* area) {
  return valid_area(area) ? area->ops->lock_area(area) : -1;
}

std::int16_t unlock_area(AreaHandle* area) {
  return valid_area(area) ? area->ops->unlock_area(area) : -1;
}

// The one operation whose failure value is 0, as its drivers give it.
std::int16_t set_text_position(MsgHandle* msg, std::uint32_t position) {
  // The *.MSG driver also returns 0 on success, so the return value alone cannot show a failure.
  return valid_message(msg) ? msg->area->ops->set_text_position(msg, position) : 0;
}

std::uint32_t get_text_position(MsgHandle* msg) {
  return valid_message(msg) ? msg->area->ops->get_text_position(msg) : ALL_ONES;
}

std::uint32_t number_to_uid(AreaHandle* area, std::uint32_t number) {
  return valid_area(area) ? area->ops->number_to_uid(area, number) : ALL_ONES;
}

std::uint32_t uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
  // A bad handle gives ALL_ONES, whereas the *.MSG driver answers 0 for an id it cannot find;
  // callers must allow for both.
  return valid_area(area) ? area->ops->uid_to_number(area, uid, mode) : ALL_ONES;
}

std::uint32_t get_high_water(AreaHandle* area) {
  return valid_area(area) ? area->ops->get_high_water(area) : ALL_ONES;
}

std::int16_t set_high_water(AreaHandle* area, std::uint32_t mark) {
  return valid_area(area) ? area->ops->set_high_water(area, mark) : -1;
}

std::uint32_t text_length(MsgHandle* msg) {
  // For *.MSG this leaves out the stored header and kludge block: a 300-byte file with 40 bytes of
  // kludges gives 300 - 190 - 40 = 70. The first call may read the file to find that block.
  return valid_message(msg) ? msg->area->ops->text_length(msg) : ALL_ONES;
}

std::uint32_t control_length(MsgHandle* msg) {
  // The *.MSG driver counts the closing NUL, so a control string of 20 characters gives 21, the
  // buffer size a full copy needs.
  return valid_message(msg) ? msg->area->ops->control_length(msg) : ALL_ONES;
}

}  // namespace msgbase
