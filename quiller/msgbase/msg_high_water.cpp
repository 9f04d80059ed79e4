// The high-water mark of a *.MSG echo area, kept in message 1 as a message
// of its own (its reply link is the mark), read when first asked for and
// written back when the area closes.
#include <cstring>

#include "quiller/msgbase/msg_area.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/stamps.h"

namespace msgbase::msg {

namespace {

bool is_high_water_name(const char* from) {
  return std::strncmp(from, HIGH_WATER_NAME, sizeof(MsgHeader::from)) == 0;
}

enum class Message1 { kCannotOpen, kNoMark, kMark };

// Reads message 1 as a high-water message (one that cannot be read holds no
// mark). The position in the area does not move.
Message1 read_high_water(AreaHandle* area, std::uint32_t* mark) {
  std::uint32_t current = area->current_number;
  MsgHandle* m = msg_open_message(area, OPEN_READ, kHighWaterNumber);
  area->current_number = current;
  if (m == nullptr) return Message1::kCannotOpen;
  MsgHeader h;
  bool ok =
      msg_read_message(m, &h, 0, 0, nullptr, 0, nullptr) != ALL_ONES && is_high_water_name(h.from);
  msg_close_message(m);
  if (!ok) return Message1::kNoMark;
  *mark = h.reply_to;
  return Message1::kMark;
}

// Message 1 may be replaced only when it is missing or already holds a mark:
// a mark set on an area whose message 1 is a real message is not kept.
bool may_hold_high_water(AreaHandle* area) {
  std::uint32_t mark;
  return find_number(data_of(area), kHighWaterNumber) == ALL_ONES ||
         read_high_water(area, &mark) == Message1::kMark;
}

}  // namespace

void write_high_water(AreaHandle* area, MsgData* d) {
  std::uint32_t current = area->current_number;
  if (may_hold_high_water(area)) {
    if (MsgHandle* m = msg_open_message(area, OPEN_CREATE, kHighWaterNumber)) {
      MsgHeader h;
      std::memcpy(h.from, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
      std::memcpy(h.to, HIGH_WATER_NAME, sizeof HIGH_WATER_NAME);
      std::memcpy(h.subject, HIGH_WATER_SUBJECT, sizeof HIGH_WATER_SUBJECT);
      h.attributes = HIGH_WATER_ATTRIBUTES;
      h.orig.zone = h.dest.zone = layer_config().default_zone;
      h.written = h.arrived = stamp_now();
      h.reply_to = area->high_water;
      if (msg_write_message(m, 0, &h, HIGH_WATER_TEXT, HIGH_WATER_TEXT_SIZE, HIGH_WATER_TEXT_SIZE,
                            0, nullptr) == 0)
        d->high_water_changed = 0;
      msg_close_message(m);
    }
  }
  area->current_number = current;  // keeping the mark is no move through the area
}

std::uint32_t msg_get_high_water(AreaHandle* area) {
  if (!valid_area(area)) return ALL_ONES;
  if (area->high_water == ALL_ONES) {
    std::uint32_t mark = 0;
    const Message1 found = read_high_water(area, &mark);
    if (found == Message1::kCannotOpen) return 0;  // asked again next time
    area->high_water = found == Message1::kMark ? mark : 0;
  }
  return area->high_water;
}

std::int16_t msg_set_high_water(AreaHandle* area, std::uint32_t mark) {
  if (!valid_area(area)) return -1;
  if (data_of(area)->read_only) return fail(MB_WRITE_FAILED);  // would be lost at close
  if (mark != area->high_water) data_of(area)->high_water_changed = 1;
  area->high_water = mark;
  return 0;
}

}  // namespace msgbase::msg
