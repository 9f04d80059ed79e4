// Reading a Squish base: opening stored messages by number or by stepping
// along the message chain, reading their header, control string and text,
// and converting between message numbers, unique ids and the high-water mark.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "quiller/msgbase/squish_base.h"

namespace msgbase::squish {

namespace {

constexpr std::uint32_t kMostPerRead = 0xFFFF;

enum class Move { kCurrent, kNext, kPrevious, kByNumber };

// A message frame whose lengths do not add up would send reads into its
// neighbours.
bool lengths_fit(const FrameHeader& h) {
  if (h.frame_type != FRAME_MESSAGE) return true;  // refused by read_message instead
  if (h.message_length <= h.frame_length &&
      std::uint64_t{MSG_HEADER_SIZE} + h.control_length <= h.message_length)
    return true;
  return fail(MB_FILE_ERROR);
}

std::unique_ptr<FrameHeader> read_frame_copy(AreaHandle* area, std::uint32_t offset) {
  std::unique_ptr<FrameHeader> copy(new (std::nothrow) FrameHeader);
  if (!copy) return fail(MB_NO_MEMORY);
  if (!read_frame(area, offset, copy.get()) || !lengths_fit(*copy)) return nullptr;
  return copy;
}

}  // namespace

namespace {

// Which way from the position an open goes, and the frame cached there
// (0 for an open by number).
struct Target {
  Move move;
  std::uint32_t frame;
};

Target choose_target(AreaHandle* area, std::uint32_t number) {
  const SquishData* sd = sq(area);
  const std::uint32_t current = area->current_number;
  if (number == NUMBER_CURRENT || number == current) return {Move::kCurrent, sd->cache_current};
  if (number == NUMBER_NEXT || number == current + 1) return {Move::kNext, sd->cache_next};
  if (number == NUMBER_PREVIOUS || number == current - 1) return {Move::kPrevious, sd->cache_prev};
  return {Move::kByNumber, 0};
}

// Reads the target's frame header; `*message_number` becomes the number of
// the message found. Null when there is none (the position may step back
// before the first message) or it cannot be read.
std::unique_ptr<FrameHeader> read_target(AreaHandle* area, std::uint32_t number, Target* t,
                                         std::uint32_t* message_number) {
  SquishData* sd = sq(area);
  const std::uint32_t entry = sd->cache_current;
  *message_number = area->current_number;
  if (t->move == Move::kByNumber) {
    // Records beyond the count hold no message, whatever bytes they carry.
    if (number > area->message_count) return fail(MB_NOT_FOUND);
    IndexRecord rec;
    if (!read_index(area, number - 1, &rec)) return nullptr;
    auto copy = read_frame_copy(area, rec.offset);
    if (!copy) return nullptr;
    t->frame = rec.offset;
    *message_number = number;
    return copy;
  }
  if (t->move == Move::kPrevious && t->frame == 0) {
    // Stepping back from the first message: before it again.
    sd->cache_next = sd->base.first_frame;
    sd->cache_prev = sd->cache_current = 0;
    area->current_number = 0;
    return fail(MB_NOT_FOUND);
  }
  if (t->frame == 0) return fail(MB_NOT_FOUND);
  if (t->move != Move::kCurrent && t->frame == entry) return fail(MB_CHAIN_DAMAGED);
  // Read before the position moves, so that a failure leaves it whole.
  auto copy = read_frame_copy(area, t->frame);
  if (!copy) return nullptr;
  if (t->move == Move::kNext) ++*message_number;
  if (t->move == Move::kPrevious) --*message_number;
  return copy;
}

}  // namespace

MsgHandle* open_existing(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  SquishData* sd = sq(area);
  if (number == 0) return fail(MB_NOT_FOUND);
  const std::uint32_t entry = sd->cache_current;
  if (number == NUMBER_CURRENT && (entry == 0 || entry == sd->base.end_of_data))
    return fail(MB_NOT_FOUND);
  Target t = choose_target(area, number);
  // The last message may still link on to the frame of a write that stopped
  // before the header counted it: no step goes past the counted messages.
  if (t.move == Move::kNext && area->current_number >= area->message_count)
    return fail(MB_NOT_FOUND);
  std::uint32_t message_number;
  std::unique_ptr<FrameHeader> copy = read_target(area, number, &t, &message_number);
  if (!copy) return nullptr;
  area->current_number = message_number;
  sd->cache_current = t.frame;
  sd->cache_next = copy->next_frame;
  sd->cache_prev = copy->prev_frame;

  SquishMsg* m = new_message(area, mode, number);
  if (m == nullptr) return nullptr;
  const FrameHeader& h = *copy;
  const bool fits = std::uint64_t{MSG_HEADER_SIZE} + h.control_length <= h.message_length;
  m->message_number = message_number;
  m->frame_offset = t.frame;
  m->control_length = fits ? h.control_length : 0;
  m->text_length = fits ? h.message_length - h.control_length - MSG_HEADER_SIZE : 0;
  m->frame_copy = std::move(copy);
  return m;
}

std::uint32_t squish_read_message(MsgHandle* msg, MsgHeader* header, std::uint32_t offset,
                                  std::uint32_t count, char* text, std::uint32_t control_size,
                                  char* control) {
  if (!valid_message(msg)) return ALL_ONES;
  auto* m = static_cast<SquishMsg*>(msg);
  // A message being created has no stored frame to read yet.
  if (!m->frame_copy) return 0;
  SquishData* sd = sq(m->area);
  const std::uint64_t start = std::uint64_t{m->frame_offset} + sd->base.frame_header_size;

  if (header != nullptr) {
    std::uint8_t stored[MSG_HEADER_SIZE];
    if (!read_data_whole(m->area, start, stored, MSG_HEADER_SIZE)) return fail(MB_FILE_ERROR);
    *header = decode_header(stored);
    header->from[sizeof header->from - 1] = '\0';
    header->to[sizeof header->to - 1] = '\0';
    header->subject[sizeof header->subject - 1] = '\0';
    header->fts_date[sizeof header->fts_date - 1] = '\0';
    blank_controls(header->from);
    blank_controls(header->to);
    blank_controls(header->subject);
  }

  const std::uint32_t rest = offset < m->text_length ? m->text_length - offset : 0;
  if (count == 0 || count > rest) count = rest;
  const bool want_control = control != nullptr && control_size != 0;
  const bool want_text = text != nullptr && count != 0;
  if (!want_control && !want_text) return 0;
  if (m->frame_copy->frame_type != FRAME_MESSAGE) return fail(MB_FILE_ERROR);
  m->text_position = offset;

  if (want_control) {
    const std::uint32_t n = std::min(m->control_length, control_size);
    if (!read_data_whole(m->area, start + MSG_HEADER_SIZE, control, n))
      return fail(MB_FILE_ERROR);
    if (n < control_size) control[n] = '\0';  // room to spare: leave a terminated string
  }
  if (!want_text) return 0;
  count = std::min(count, kMostPerRead);
  auto got =
      read_data_at(m->area, start + MSG_HEADER_SIZE + m->control_length + offset, text, count);
  if (!got.ok()) return fail(MB_FILE_ERROR);
  const auto n = static_cast<std::uint32_t>(*got);
  m->text_position += n;
  return n;
}

std::int16_t squish_set_text_position(MsgHandle* msg, std::uint32_t position) {
  if (!valid_message(msg)) return 0;
  static_cast<SquishMsg*>(msg)->text_position = position;
  return 0;
}

std::uint32_t squish_get_text_position(MsgHandle* msg) {
  if (!valid_message(msg)) return ALL_ONES;
  return static_cast<SquishMsg*>(msg)->text_position;
}

std::uint32_t squish_text_length(MsgHandle* msg) {
  if (!valid_message(msg)) return ALL_ONES;
  return static_cast<SquishMsg*>(msg)->text_length;
}

std::uint32_t squish_control_length(MsgHandle* msg) {
  if (!valid_message(msg)) return ALL_ONES;
  return static_cast<SquishMsg*>(msg)->control_length;
}

std::uint32_t squish_number_to_uid(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return ALL_ONES;
  if (number == 0 || number > area->message_count) return 0;
  IndexRecord rec;
  return read_index(area, number - 1, &rec) ? rec.uid : 0;
}

std::uint32_t squish_uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode) {
  if (!valid_area(area)) return ALL_ONES;
  if (uid == 0) return 0;
  SquishData* sd = sq(area);
  const bool loaded_here = !sd->index_buffer;
  if (loaded_here && !load_index(area)) return 0;
  const std::uint8_t* buf = sd->index_buffer.get();
  const std::uint32_t records =
      std::min<std::uint32_t>(area->message_count, sd->index_used / INDEX_RECORD_SIZE);
  auto uid_at = [&](std::uint32_t i) {
    return decode_index_record(buf + std::size_t{i} * INDEX_RECORD_SIZE).uid;
  };
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::uint32_t r = uid_at(i);
    const bool last = i + 1 == records;
    if (r == uid || (mode == UID_AT_OR_ABOVE && r > uid) ||
        (mode == UID_AT_OR_BELOW && r < uid && r != 0 && (last || uid_at(i + 1) > uid))) {
      found = i + 1;
      break;
    }
  }
  if (loaded_here) drop_index(area);
  return found;
}

std::uint32_t squish_get_high_water(AreaHandle* area) {
  if (!valid_area(area)) return ALL_ONES;
  return squish_uid_to_number(area, area->high_water, UID_AT_OR_BELOW);
}

std::int16_t squish_set_high_water(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return -1;
  if (sq(area)->read_only) return fail(MB_WRITE_FAILED);  // would be lost at close
  area->high_water = squish_number_to_uid(area, number);
  return 0;
}

}  // namespace msgbase::squish
