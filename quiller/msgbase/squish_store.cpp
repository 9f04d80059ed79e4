// Storing messages in a Squish base: creating and replacing messages,
// choosing their frames (free room first fit, neighbouring free frames
// merged, else appended; purging down to the message limit), writing and
// closing them, and deleting.
//
// A first write changes the base in an order that never leaves an earlier
// message unreachable: the new frame is complete before anything links to
// it, and the base header that counts it comes last. Should any step fail,
// what it already wrote is put back (see Change).
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "quiller/msgbase/squish_base.h"

namespace msgbase::squish {

namespace {

constexpr std::uint32_t kLargestOffset = 0xFFFFFFFFu;
// Text up to this long goes out with its frame in one write.
constexpr std::uint32_t kOneWriteText = 64u << 10;

struct Allocation {
  bool appended = true;
  std::uint32_t offset = 0;
  FrameHeader header;    // as it will be taken, perhaps widened
  FrameHeader original;  // as the file holds it
  std::vector<std::pair<std::uint32_t, FrameHeader>> absorbed;
  // The frame before it on the free chain as the search walked it. A program
  // killed while it relinked the chain may leave a stale back link, which
  // must never steer a write into a frame that holds a message by now.
  std::uint32_t chain_prev = 0;
};

// The frame after a message on the chain. The last message may link on to a
// frame that a write finished but could neither count nor take back (a disk
// that stopped taking writes); that frame holds no message and lies where
// the next append goes.
std::uint32_t next_message(const BaseFields& b, std::uint32_t frame, const FrameHeader& h) {
  return frame == b.last_frame ? 0 : h.next_frame;
}

// A frame on the free chain that we may put a message in: really free, and
// wholly inside the data.
bool usable_free_frame(const BaseFields& b, std::uint32_t offset, const FrameHeader& h) {
  return h.frame_type == FRAME_FREE && offset >= BASE_HEADER_SIZE &&
         std::uint64_t{offset} + b.frame_header_size + h.frame_length <= b.end_of_data;
}

// Room that ends where a frame header or the end of data follows: a length
// that reaches into a message (or past the data) is damage, never room.
// The frame that follows must not link into the room either, as it would
// when the room swallowed a whole frame before it; only its back link may
// name a free frame merged into the room, as the next free frame's does
// when frames were freed in file order.
bool bounded_room(AreaHandle* area, std::uint32_t start, std::uint64_t end,
                  const Allocation& merged) {
  const BaseFields& b = sq(area)->base;
  if (end == b.end_of_data) return true;
  FrameHeader next;
  bool framed;
  {
    KeepError keep;
    framed = end < b.end_of_data && read_frame(area, static_cast<std::uint32_t>(end), &next);
  }
  auto inside = [&](std::uint32_t link) { return link > start && link < end; };
  auto absorbed = [&](std::uint32_t link) {
    return std::any_of(merged.absorbed.begin(), merged.absorbed.end(),
                       [&](const auto& frame) { return frame.first == link; });
  };
  return framed && (!inside(next.prev_frame) || absorbed(next.prev_frame)) &&
         !inside(next.next_frame);
}

// The end of data must lie inside the data file and behind both chains' last
// frames, or an append would land on what is stored there. A last frame that
// cannot be read (past the file, no frame id) says nothing about where data
// ends and is passed over, as the search for free room passes it over.
bool sound_end_of_data(AreaHandle* area) {
  SquishData* sd = sq(area);
  const BaseFields& b = sd->base;
  auto size = sd->data_file.size();
  bool sound = size.ok() && *size >= b.end_of_data;
  for (std::uint32_t last : {b.last_frame, b.last_free_frame}) {
    FrameHeader h;
    bool framed;
    {
      KeepError keep;
      framed = sound && last != 0 && read_frame(area, last, &h);  // 0: an empty chain
    }
    if (framed && std::uint64_t{last} + b.frame_header_size + h.frame_length > b.end_of_data)
      sound = false;
  }
  if (!sound) return fail(MB_FILE_ERROR);
  return true;
}

// What sound_end_of_data last found sound. Under the region lock only our
// own writes come after it, so while these fields stand the verdict does.
struct SoundEnd {
  bool known = false;
  std::uint32_t end_of_data = 0, last_frame = 0, last_free_frame = 0;
};

bool still_sound(AreaHandle* area, const SoundEnd& seen) {
  const SquishData* sd = sq(area);
  const BaseFields& b = sd->base;
  return seen.known && sd->region_locked && seen.end_of_data == b.end_of_data &&
         seen.last_frame == b.last_frame && seen.last_free_frame == b.last_free_frame;
}

SoundEnd seen_sound(AreaHandle* area) {
  const BaseFields& b = sq(area)->base;
  return {true, b.end_of_data, b.last_frame, b.last_free_frame};
}

// The header of a write, counted: read and merged at the write's start
// under the region lock that it still holds, it is on disk as we last wrote
// or read it, so it is written without being read again.
bool count_in_header(AreaHandle* area) {
  if (area->locked) return true;  // the locked session writes it back at its end
  if (!sq(area)->region_locked) return update_base_header(area, false);
  return store_base_header(area);
}

// Deletes from message skip_count + 1 on until a new message fits the limit.
bool purge(AreaHandle* area) {
  const BaseFields& b = sq(area)->base;
  bool locked_here = false;
  while (b.max_messages != 0 && area->message_count + 1 > b.max_messages) {
    if (!area->locked) {
      if (squish_lock_area(area) != 0) return false;
      locked_here = true;
    }
    if (squish_delete_message(area, b.skip_count + 1) != 0) {
      if (locked_here) (void)squish_unlock_area(area);
      return false;
    }
  }
  return !locked_here || squish_unlock_area(area) == 0;
}

bool allocate_frame(SquishMsg* m, std::uint32_t needed, Allocation* al) {
  AreaHandle* area = m->area;
  BaseFields& b = sq(area)->base;
  // The search starts where the chain began before the purge: frames the
  // purge frees join its tail and are reached from there.
  std::uint32_t candidate = b.first_free_frame;
  if (b.max_messages != 0 && m->number == 0 && !purge(area)) return false;

  KeepError keep;  // unusable free room is no failure
  const std::uint32_t most_steps = b.end_of_data / b.frame_header_size + 1;
  std::uint32_t walked_prev = 0;
  for (std::uint32_t steps = 0; candidate != 0 && steps < most_steps; ++steps) {
    FrameHeader h;
    if (!read_frame(area, candidate, &h) || !usable_free_frame(b, candidate, h)) break;
    const FrameHeader original = h;
    al->absorbed.clear();
    while (h.frame_length < needed && h.next_frame != 0 &&
           std::uint64_t{candidate} + b.frame_header_size + h.frame_length == h.next_frame) {
      FrameHeader next;
      const std::uint32_t next_offset = h.next_frame;
      if (!read_frame(area, next_offset, &next) || !usable_free_frame(b, next_offset, next)) break;
      const std::uint64_t widened =
          std::uint64_t{h.frame_length} + b.frame_header_size + next.frame_length;
      if (widened > kLargestOffset) break;
      try {
        al->absorbed.emplace_back(next_offset, next);
      } catch (const std::bad_alloc&) {
        keep.drop();
        return fail(MB_NO_MEMORY);
      }
      h.frame_length = static_cast<std::uint32_t>(widened);
      h.next_frame = next.next_frame;
    }
    // Room that must be refused ends no search: the walk goes on behind it.
    if (h.frame_length >= needed &&
        bounded_room(area, candidate,
                     std::uint64_t{candidate} + b.frame_header_size + h.frame_length, *al)) {
      if (!al->absorbed.empty() && al->absorbed.back().first == b.last_free_frame)
        b.last_free_frame = candidate;
      al->appended = false;
      al->offset = candidate;
      al->header = h;
      al->original = original;
      al->chain_prev = walked_prev;
      return true;
    }
    // Frames merged in but not taken stay on the chain behind the candidate.
    walked_prev = al->absorbed.empty() ? candidate : al->absorbed.back().first;
    candidate = h.next_frame;
  }
  al->appended = true;
  al->absorbed.clear();
  return true;
}

// Puts a frame at the tail of the free chain. `h` is its header as stored.
bool free_frame(AreaHandle* area, std::uint32_t offset, FrameHeader& h) {
  BaseFields& b = sq(area)->base;
  const FrameHeader old = h;
  const bool empty = b.first_free_frame == 0 || b.last_free_frame == 0;
  const std::uint32_t tail = b.last_free_frame;
  h.next_frame = 0;
  h.prev_frame = empty ? 0 : tail;
  h.frame_type = FRAME_FREE;
  // Marked free before the chain reaches it.
  if (!write_frame(area, offset, h, &old)) return false;
  if (empty) {
    b.first_free_frame = b.last_free_frame = offset;
  } else {
    if (!set_next_frame(area, tail, offset)) return false;
    b.last_free_frame = offset;
  }
  return update_base_header(area, false);
}

// Keeps the index's name hash in step with a header written again.
bool sync_index_hash(AreaHandle* area, std::uint32_t number, std::uint32_t frame,
                     const std::uint8_t* stored) {
  RegionLock lock(area);
  if (!lock.ok()) return false;
  const std::uint32_t hash = index_hash(stored);
  IndexRecord rec;
  std::uint32_t k = ALL_ONES;
  {
    KeepError keep;  // a record that cannot be read is searched for further
    if (number >= 1 && number <= area->message_count && read_index(area, number - 1, &rec) &&
        rec.offset == frame) {
      k = number - 1;
    } else {
      // Deletions may have moved it since the message was opened.
      for (std::uint32_t i = 0; i < area->message_count; ++i) {
        if (read_index(area, i, &rec) && rec.offset == frame) {
          k = i;
          break;
        }
      }
    }
  }
  if (k == ALL_ONES || rec.name_hash == hash) return true;
  IndexRecord updated = rec;
  updated.name_hash = hash;
  return write_index(area, k, updated, &rec);
}

// What place_message works out, step by step.
struct Placement {
  std::uint32_t number = 0;
  bool replacing = false;  // in the place of the old message of that number
  IndexRecord old_rec;
  FrameHeader old_frame;
  std::uint32_t old_next = 0;  // the message after the old one
  std::uint32_t frame = 0;     // where the new frame goes
  FrameHeader header;          // the new frame's header
};

// A message written again keeps its number while its old one can be read;
// otherwise it is added at the end.
void choose_number(const SquishMsg* m, Placement* pl) {
  AreaHandle* area = m->area;
  pl->number = m->number != 0 ? m->number : area->message_count + 1;
  pl->replacing = pl->number <= area->message_count;
  if (pl->replacing) {
    KeepError keep;  // an unreadable old message is no failure: the new one is added
    if (!read_index(area, pl->number - 1, &pl->old_rec) ||
        !read_frame(area, pl->old_rec.offset, &pl->old_frame) ||
        pl->old_frame.frame_type != FRAME_MESSAGE)
      pl->replacing = false;
  }
  if (!pl->replacing) pl->number = area->message_count + 1;
}

// Takes the frame: at the end of data, or off the free chain first, so
// that nothing free refers to it any more.
bool take_frame(AreaHandle* area, const Allocation& al, std::uint32_t needed, Placement* pl,
                const SoundEnd& seen) {
  BaseFields& b = sq(area)->base;
  if (al.appended) {
    if (!still_sound(area, seen) && !sound_end_of_data(area)) return false;
    pl->frame = b.end_of_data;
    if (std::uint64_t{pl->frame} + b.frame_header_size + needed > kLargestOffset)
      return fail(MB_WRITE_FAILED);
    pl->header.frame_length = needed;
    return true;
  }
  pl->frame = al.offset;
  pl->header.frame_length = al.header.frame_length;
  const std::uint32_t prev = al.chain_prev, next = al.header.next_frame;
  if (b.first_free_frame == pl->frame) b.first_free_frame = next;
  if (b.last_free_frame == pl->frame) b.last_free_frame = prev;
  return set_next_frame(area, prev, next) && set_prev_frame(area, next, prev);
}

// Writes the new frame complete, before any chain leads to it: its header,
// the stored header (into `stored`), the control block and the text that
// came (`*written` bytes of it).
bool write_new_frame(AreaHandle* area, const Allocation& al, Placement* pl, const MsgHeader& header,
                     const char* text, std::uint32_t text_length, std::uint32_t total,
                     std::uint32_t control_length, const char* control, std::uint32_t needed,
                     std::uint8_t stored[MSG_HEADER_SIZE], std::uint32_t* written) {
  SquishData* sd = sq(area);
  const BaseFields& b = sd->base;
  FrameHeader& nf = pl->header;
  pl->old_next = pl->replacing ? next_message(b, pl->old_rec.offset, pl->old_frame) : 0;
  nf.prev_frame = pl->replacing ? pl->old_frame.prev_frame : b.last_frame;
  nf.next_frame = pl->old_next;
  nf.message_length = needed;
  nf.control_length = control_length;
  nf.frame_type = FRAME_MESSAGE;
  constexpr auto kData = JournalEntry::kDataFile;
  const std::uint32_t n = text != nullptr ? std::min(total, text_length) : 0;
  if (al.appended && b.frame_header_size == FRAME_HEADER_SIZE && n <= kOneWriteText) {
    // Appended room is read by nobody until it is linked in: the frame goes
    // out in one write.
    std::vector<std::uint8_t> bytes;
    try {
      bytes.resize(FRAME_HEADER_SIZE + MSG_HEADER_SIZE + std::size_t{control_length} + n);
    } catch (const std::bad_alloc&) {
      return fail(MB_NO_MEMORY);
    }
    nf.id = FRAME_ID;
    encode_frame_header(nf, bytes.data());
    encode_header(header, stored);
    std::memcpy(&bytes[FRAME_HEADER_SIZE], stored, MSG_HEADER_SIZE);
    if (control != nullptr)
      std::memcpy(&bytes[FRAME_HEADER_SIZE + MSG_HEADER_SIZE], control, control_length);
    if (n != 0) std::memcpy(&bytes[FRAME_HEADER_SIZE + MSG_HEADER_SIZE + control_length], text, n);
    if (!write_base(area, kData, pl->frame, bytes.data(), bytes.size()))
      return fail(MB_WRITE_FAILED);
    const std::uint64_t end = std::uint64_t{pl->frame} + bytes.size();
    const std::uint8_t zero = 0;
    if (n < total && !write_base(area, kData, end + (total - n) - 1, &zero, 1))
      return fail(MB_WRITE_FAILED);
    *written = n;
    return true;
  }
  if (!write_frame(area, pl->frame, nf, al.appended ? nullptr : &al.original)) return false;
  encode_header(header, stored);
  // Reused room (whose merged frames' headers are still on the free chain)
  // is written with the change; appended room at once.
  std::uint64_t p = std::uint64_t{pl->frame} + b.frame_header_size;
  if (!write_base(area, kData, p, stored, MSG_HEADER_SIZE)) return fail(MB_WRITE_FAILED);
  p += MSG_HEADER_SIZE;
  if (control != nullptr && !write_base(area, kData, p, control, control_length))
    return fail(MB_WRITE_FAILED);
  p += control_length;
  if (n != 0 && !write_base(area, kData, p, text, n)) return fail(MB_WRITE_FAILED);
  // Text still to come: the file reaches the declared end now, so that a
  // writer stopped before the rest never leaves it short of the end of data.
  const std::uint8_t zero = 0;
  if (n < total && !write_base(area, kData, p + total - 1, &zero, 1))
    return fail(MB_WRITE_FAILED);
  *written = n;
  return true;
}

// Links it in: a new message at the end of the chain, or in the old one's place.
bool link_in(AreaHandle* area, const Placement& pl, std::uint32_t hash) {
  SquishData* sd = sq(area);
  BaseFields& b = sd->base;
  const std::uint32_t frame = pl.frame;
  if (pl.replacing) {
    if (!set_next_frame(area, pl.old_frame.prev_frame, frame) ||
        !set_prev_frame(area, pl.old_next, frame))
      return false;
    IndexRecord rec = pl.old_rec;  // keeps its unique id
    rec.offset = frame;
    rec.name_hash = hash;
    if (!write_index(area, pl.number - 1, rec, &pl.old_rec)) return false;
    for (std::uint32_t* f :
         {&b.first_frame, &b.last_frame, &sd->cache_current, &sd->cache_next, &sd->cache_prev})
      if (*f == pl.old_rec.offset) *f = frame;
  } else {
    if (!write_index(area, area->message_count, IndexRecord{frame, b.next_uid, hash}, nullptr))
      return false;
    if (!set_next_frame(area, b.last_frame, frame)) return false;
    // A position at the last message (or before the first of an empty base)
    // now has this one after it, whatever the old last frame linked on to.
    if (sd->cache_current == b.last_frame) sd->cache_next = frame;
    b.last_frame = frame;
  }
  if (b.first_frame == 0) b.first_frame = frame;
  return true;
}

// Stores a new message, or one written again in its old number's place:
// takes room, writes the whole frame, then links it into the chain and the
// index, and counts it. Runs under the base's lock inside a Change, so that
// a failure at any step leaves the base as it was.
bool place_message(SquishMsg* m, const MsgHeader& header, const char* text,
                   std::uint32_t text_length, std::uint32_t total, std::uint32_t control_length,
                   const char* control, std::uint32_t needed, const SoundEnd& seen) {
  AreaHandle* area = m->area;
  BaseFields& b = sq(area)->base;
  // Every post takes a new id and the next one must stay above it: the last
  // id would wrap the next one to 0. Refused before anything is written.
  if (b.next_uid == ALL_ONES) return fail(MB_FILE_ERROR);
  Allocation al;
  if (!allocate_frame(m, needed, &al)) return false;
  Placement pl;
  choose_number(m, &pl);
  // A count that would wrap to 0 is damage, refused before anything is
  // written (with such a count there is nothing for a purge to do).
  if (!pl.replacing && area->message_count == ALL_ONES) return fail(MB_FILE_ERROR);
  if (!take_frame(area, al, needed, &pl, seen)) return false;
  std::uint8_t stored[MSG_HEADER_SIZE];
  std::uint32_t written = 0;
  if (!write_new_frame(area, al, &pl, header, text, text_length, total, control_length, control,
                       needed, stored, &written))
    return false;

  // Unique id 0 means no message to every reader: a header that holds it as
  // the next id (zeroed by some other tool) must not give it out.
  if (b.next_uid == 0) b.next_uid = 1;
  if (!link_in(area, pl, index_hash(stored))) return false;
  if (al.appended) b.end_of_data = pl.frame + b.frame_header_size + needed;
  if (pl.replacing && !free_frame(area, pl.old_rec.offset, pl.old_frame)) return false;

  // Counted: a new id also for a replacement, whose record keeps its old one.
  ++b.next_uid;
  if (!pl.replacing) {
    ++area->message_count;
    ++area->highest_number;
  }
  if (!count_in_header(area)) return false;
  m->number = pl.number;
  m->frame_offset = pl.frame;
  m->control_length = control_length;
  m->text_written = written;
  return true;
}

std::int16_t first_write(SquishMsg* m, const MsgHeader* header, const char* text,
                         std::uint32_t text_length, std::uint32_t total,
                         std::uint32_t control_length, const char* control) {
  AreaHandle* area = m->area;
  // The index takes its name from the header, so there is no message without one.
  if (header == nullptr) return fail(MB_WRITE_FAILED);
  const std::uint64_t needed = std::uint64_t{MSG_HEADER_SIZE} + control_length + total;
  if (needed > kLargestOffset) return fail(MB_WRITE_FAILED);

  if (!area->locked && !refresh_area(area)) return -1;
  RegionLock lock(area);
  if (!lock.ok()) return -1;
  if (!update_base_header(area, false)) return -1;
  if (!sound_end_of_data(area)) return -1;
  const SoundEnd seen = seen_sound(area);

  const std::uint32_t total_before = m->total_length;
  Change change(area);
  m->total_length = total;
  if (!place_message(m, *header, text, text_length, total, control_length, control,
                     static_cast<std::uint32_t>(needed), seen)) {
    m->total_length = total_before;
    return -1;
  }
  if (!change.commit()) return -1;
  m->stored = true;
  return 0;
}

// A later write of a created message: more text after what it has.
std::int16_t append_write(SquishMsg* m, const MsgHeader* header, const char* text,
                          std::uint32_t text_length) {
  AreaHandle* area = m->area;
  SquishData* sd = sq(area);
  if (!m->stored) return fail(MB_WRITE_FAILED);  // no frame to add to
  std::uint64_t p = std::uint64_t{m->frame_offset} + sd->base.frame_header_size;
  if (header != nullptr) {
    std::uint8_t stored[MSG_HEADER_SIZE];
    encode_header(*header, stored);
    if (!write_whole(sd->data_file, p, stored, MSG_HEADER_SIZE)) return fail(MB_WRITE_FAILED);
    if (!sync_index_hash(area, m->number, m->frame_offset, stored)) return -1;
  }
  p += MSG_HEADER_SIZE + m->control_length + m->text_written;
  if (text != nullptr) {
    const std::uint32_t n = std::min(m->total_length - m->text_written, text_length);
    if (n != 0 && !write_whole(sd->data_file, p, text, n)) return fail(MB_WRITE_FAILED);
    m->text_written += n;
  }
  return 0;
}

// A write into a message opened for reading or writing: the header in place
// and the text from its start, within the frame's room.
std::int16_t rewrite(SquishMsg* m, const MsgHeader* header, const char* text,
                     std::uint32_t text_length) {
  AreaHandle* area = m->area;
  SquishData* sd = sq(area);
  RegionLock lock(area);
  if (!lock.ok()) return -1;
  FrameHeader h;
  if (!read_frame(area, m->frame_offset, &h)) return -1;
  if (h.frame_type != FRAME_MESSAGE ||
      std::uint64_t{MSG_HEADER_SIZE} + h.control_length > h.frame_length) {
    return fail(MB_FILE_ERROR);
  }
  const std::uint32_t room = h.frame_length - MSG_HEADER_SIZE - h.control_length;
  if (text != nullptr && text_length > room) return fail(MB_WRITE_FAILED);

  Change change(area);
  m->text_written = 0;
  const std::uint64_t start = std::uint64_t{m->frame_offset} + sd->base.frame_header_size;
  std::uint8_t stored[MSG_HEADER_SIZE];
  if (header != nullptr) {
    encode_header(*header, stored);
    if (!write_base(area, JournalEntry::kDataFile, start, stored, MSG_HEADER_SIZE))
      return fail(MB_WRITE_FAILED);
  }
  if (text != nullptr) {
    const std::uint64_t p = start + MSG_HEADER_SIZE + h.control_length;
    if (!write_base(area, JournalEntry::kDataFile, p, text, text_length))
      return fail(MB_WRITE_FAILED);
    FrameHeader updated = h;
    updated.message_length = MSG_HEADER_SIZE + h.control_length + text_length;
    if (!write_frame(area, m->frame_offset, updated, &h)) return -1;
    h = updated;
  }
  if (header != nullptr && !sync_index_hash(area, m->message_number, m->frame_offset, stored))
    return -1;
  if (!change.commit()) return -1;
  if (text != nullptr) {
    m->text_written = text_length;
    m->text_length = text_length;
    if (m->frame_copy) *m->frame_copy = h;
  }
  return 0;
}

}  // namespace

MsgHandle* create_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  if (number > area->message_count) return fail(MB_NOT_FOUND);
  return new_message(area, mode, number);
}

std::int16_t squish_write_message(MsgHandle* msg, std::uint16_t append, const MsgHeader* header,
                                  const char* text, std::uint32_t text_length,
                                  std::uint32_t total_length, std::uint32_t control_length,
                                  const char* control) {
  if (!valid_message(msg)) return -1;
  auto* m = static_cast<SquishMsg*>(msg);
  if (sq(m->area)->read_only) return fail(MB_WRITE_FAILED);
  if (control == nullptr) control_length = 0;
  if (text == nullptr) text_length = 0;
  if (text_length == 0) text = nullptr;
  if (control_length == 0) control = nullptr;
  if (m->mode != OPEN_CREATE) return rewrite(m, header, text, text_length);
  // A length beyond the string keeps the string and its NUL, no more.
  if (control != nullptr) {
    if (const void* nul = std::memchr(control, 0, control_length))
      control_length = static_cast<std::uint32_t>(static_cast<const char*>(nul) - control + 1);
  }
  if (append != 0) return append_write(m, header, text, text_length);
  return first_write(m, header, text, text_length, total_length, control_length, control);
}

std::int16_t squish_close_message(MsgHandle* msg) {
  if (!valid_message(msg)) return -1;
  auto* m = static_cast<SquishMsg*>(msg);
  SquishData* sd = sq(m->area);
  std::int16_t result = 0;
  // The data file reaches the end of the declared text even when less came.
  if (m->mode == OPEN_CREATE && m->stored && m->text_written < m->total_length) {
    const std::uint64_t last = std::uint64_t{m->frame_offset} + sd->base.frame_header_size +
                               MSG_HEADER_SIZE + m->control_length + m->total_length - 1;
    const std::uint8_t zero = 0;
    if (!write_whole(sd->data_file, last, &zero, 1)) result = fail(MB_WRITE_FAILED);
  }
  --sd->open_messages;
  m->id = 0;
  delete m;
  return result;
}

namespace {

// Unlinks the message's frame from the message chain and puts it on the
// free chain. Whatever the last message links on to is no message (see
// next_message), so the new last one must link to nothing.
bool unlink_message(AreaHandle* area, std::uint32_t frame, FrameHeader& h) {
  SquishData* sd = sq(area);
  BaseFields& b = sd->base;
  const std::uint32_t prev = h.prev_frame, next = next_message(b, frame, h);
  if (!set_next_frame(area, prev, next) || !set_prev_frame(area, next, prev)) return false;
  if (b.first_frame == frame) b.first_frame = next;
  if (b.last_frame == frame) b.last_frame = prev;
  if (sd->cache_next == frame) sd->cache_next = next;
  if (sd->cache_current == frame) sd->cache_current = next;
  if (sd->cache_prev == frame) sd->cache_prev = prev;
  return free_frame(area, frame, h);
}

// Removes index record `k` from the loaded index.
bool remove_index_record(AreaHandle* area, std::uint32_t k) {
  SquishData* sd = sq(area);
  const std::uint32_t pos = k * INDEX_RECORD_SIZE;
  if (!journal_index_buffer(area, pos, sd->index_used - pos)) return false;
  std::uint8_t* buf = sd->index_buffer.get();
  std::memmove(buf + pos, buf + pos + INDEX_RECORD_SIZE, sd->index_used - pos - INDEX_RECORD_SIZE);
  sd->index_used -= INDEX_RECORD_SIZE;
  std::memset(buf + sd->index_used, 0, INDEX_RECORD_SIZE);
  sd->index_dirty_from = 0;
  return true;
}

// Moves the position: at the deleted message, to the one before it.
void move_position_past(AreaHandle* area, std::uint32_t number) {
  SquishData* sd = sq(area);
  if (area->current_number == number) {
    area->current_number = number - 1;
    KeepError keep;
    IndexRecord rec;
    FrameHeader f;
    if (number > 1 && read_index(area, number - 2, &rec) && read_frame(area, rec.offset, &f)) {
      sd->cache_current = rec.offset;
      sd->cache_next = f.next_frame;
      sd->cache_prev = f.prev_frame;
    } else {
      sd->cache_current = sd->cache_prev = 0;
      sd->cache_next = sd->base.first_frame;
    }
  } else if (area->current_number > number) {
    --area->current_number;
  }
}

}  // namespace

std::int16_t squish_delete_message(AreaHandle* area, std::uint32_t number) {
  if (!valid_area(area)) return -1;
  SquishData* sd = sq(area);
  if (sd->read_only) return fail(MB_WRITE_FAILED);
  // Unlocked, the deletion still keeps other programs out while it runs, and
  // works from the header as it is now.
  RegionLock lock(area);
  if (!lock.ok()) return -1;
  if (lock.taken() && !refresh_base_header(area)) return -1;
  if (number == 0 || number > area->message_count) return fail(MB_NOT_FOUND);
  Change change(area);
  const std::uint32_t k = number - 1;
  std::uint32_t frame = sd->base.first_frame;
  if (k != 0) {
    IndexRecord rec;
    if (!read_index(area, k, &rec)) return fail(MB_FILE_ERROR);
    frame = rec.offset;
  }
  FrameHeader h;
  if (frame == 0 || !read_frame(area, frame, &h) || h.frame_type != FRAME_MESSAGE)
    return fail(MB_FILE_ERROR);
  const bool loaded_here = !area->locked;
  if (loaded_here && !load_index(area)) return -1;
  auto undo = [&]() -> std::int16_t {
    if (loaded_here) drop_index(area);
    return -1;
  };
  if (std::uint64_t{k} * INDEX_RECORD_SIZE + INDEX_RECORD_SIZE > sd->index_used)
    return fail(MB_FILE_ERROR, undo());
  if (!unlink_message(area, frame, h) || !remove_index_record(area, k)) return undo();
  if (loaded_here && !flush_index(area)) return -1;
  --area->message_count;
  --area->highest_number;
  move_position_past(area, number);
  if (!update_base_header(area, false)) return -1;
  return change.commit() ? 0 : -1;
}

}  // namespace msgbase::squish
