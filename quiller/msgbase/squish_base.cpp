// A Squish base as a whole: the shared bookkeeping of its base header, frame
// headers and index, the region lock that keeps other programs out while the
// base changes, the undo of a change that fails half-way, and lock, unlock
// and close.
#include "quiller/msgbase/squish_base.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/files.h"

namespace msgbase::squish {

// ---- files ---------------------------------------------------------------

std::string data_name(const char* base_path) {
  return std::string(base_path) + ".sqd";
}
std::string index_name(const char* base_path) {
  return std::string(base_path) + ".sqi";
}

SquishMsg* new_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  auto* m = new (std::nothrow) SquishMsg{};
  if (m == nullptr) return fail(MB_NO_MEMORY);
  m->area = area;
  m->number = number;
  m->mode = mode;
  m->id = MSG_ID;
  ++sq(area)->open_messages;
  return m;
}

// ---- reading ---------------------------------------------------------------

platform::Result<std::size_t> read_data_at(AreaHandle* area, std::uint64_t offset, void* buf,
                                           std::size_t n) {
  SquishData* sd = sq(area);
  if (sd->read_locked) return sd->data_window.read_at(sd->data_file, offset, buf, n);
  return read_base(area, JournalEntry::kDataFile, offset, buf, n);
}

bool read_data_whole(AreaHandle* area, std::uint64_t offset, void* buf, std::size_t n) {
  auto got = read_data_at(area, offset, buf, n);
  return got.ok() && *got == n;
}

namespace {

platform::File& file_of(SquishData* sd, JournalEntry::Target target) {
  return target == JournalEntry::kDataFile ? sd->data_file : sd->index_file;
}

}  // namespace

platform::Result<std::size_t> read_base(AreaHandle* area, JournalEntry::Target target,
                                        std::uint64_t offset, void* buf, std::size_t n) {
  SquishData* sd = sq(area);
  auto got = file_of(sd, target).read_at(offset, buf, n);
  if (!got.ok() || sd->pending.empty()) return got;
  std::size_t have = *got;
  auto* out = static_cast<std::uint8_t*>(buf);
  // In the order written, so that the last write of a byte is what shows.
  for (const PendingWrite& w : sd->pending) {
    if (w.target != target) continue;
    const std::uint64_t from = std::max<std::uint64_t>(offset, w.offset);
    const std::uint64_t to = std::min<std::uint64_t>(offset + n, w.offset + w.bytes.size());
    if (from >= to) continue;
    std::memcpy(out + (from - offset), w.bytes.data() + (from - w.offset), to - from);
    if (from <= offset + have) have = std::max<std::size_t>(have, to - offset);
  }
  return have;
}

bool read_base_whole(AreaHandle* area, JournalEntry::Target target, std::uint64_t offset,
                     void* buf, std::size_t n) {
  auto got = read_base(area, target, offset, buf, n);
  return got.ok() && *got == n;
}

bool write_base(AreaHandle* area, JournalEntry::Target target, std::uint64_t offset,
                const void* bytes, std::size_t n, bool flush) {
  SquishData* sd = sq(area);
  platform::File& file = file_of(sd, target);
  if (!sd->deferring) return write_whole(file, offset, bytes, n);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::uint64_t bound =
      target == JournalEntry::kDataFile ? sd->old_end_of_data : sd->old_index_end;
  const std::size_t held = offset >= bound ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, bound - offset));
  try {
    if (held != 0) {
      PendingWrite w;
      w.target = target;
      w.offset = static_cast<std::uint32_t>(offset);
      w.bytes.assign(p, p + held);
      w.flush = flush;
      sd->pending.push_back(std::move(w));
    }
    if (held < n) {
      // Past what the base held: no reader looks there until the change
      // counts it, so it goes to the file now and is only named in the record.
      sd->appended.push_back({target, static_cast<std::uint32_t>(offset + held),
                              static_cast<std::uint32_t>(n - held)});
    }
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  return held == n || write_whole(file, offset + held, p + held, n - held);
}

// ---- base header ---------------------------------------------------------

BaseHeader own_header(AreaHandle* area) {
  BaseHeader h;
  static_cast<BaseFields&>(h) = sq(area)->base;
  for (const BaseHeaderField& f : BASE_HEADER_FIELDS)
    if (f.area) h.*f.word32 = area->*f.area;
  std::memcpy(h.base_name, sq(area)->base_name, BASE_NAME_SIZE);
  return h;
}

void put_header(AreaHandle* area, const BaseHeader& h) {
  sq(area)->base = h;
  for (const BaseHeaderField& f : BASE_HEADER_FIELDS)
    if (f.area) area->*f.area = h.*f.word32;
  std::memcpy(sq(area)->base_name, h.base_name, BASE_NAME_SIZE);
}

bool load_header(AreaHandle* area, const BaseHeader& h) {
  // A shorter frame header would put our 28 bytes over the message; frames
  // appended below 256 would overwrite the base header itself.
  if (h.frame_header_size < FRAME_HEADER_SIZE || h.end_of_data < BASE_HEADER_SIZE)
    return fail(MB_FILE_ERROR);
  put_header(area, h);
  // A limit that would leave nothing to purge is dropped.
  BaseFields& b = sq(area)->base;
  if (b.max_messages != 0 && b.skip_count >= b.max_messages - 1) {
    b.max_messages = 0;
    b.skip_count = 0;
  }
  return true;
}

namespace {

// Writes memory's header over `old` (the bytes believed to be on disk).
bool write_header(AreaHandle* area) {
  SquishData* sd = sq(area);
  std::uint8_t record[BASE_HEADER_SIZE];
  encode_base_header(own_header(area), record);
  if (!write_base(area, JournalEntry::kDataFile, 0, record, BASE_HEADER_SIZE))
    return fail(MB_WRITE_FAILED);
  std::memcpy(sd->snapshot, record, BASE_HEADER_SIZE);
  // A change commits its files once, at its end.
  if (!sd->deferring) commit_handle(sd->data_file);
  return true;
}

// Other programs' changes since our snapshot survive.
BaseHeader merge(AreaHandle* area, const std::uint8_t disk_bytes[BASE_HEADER_SIZE]) {
  return merge_base_header(decode_base_header(disk_bytes), decode_base_header(sq(area)->snapshot),
                           own_header(area));
}

bool read_disk_header(AreaHandle* area, std::uint8_t out[BASE_HEADER_SIZE]) {
  if (read_base_whole(area, JournalEntry::kDataFile, 0, out, BASE_HEADER_SIZE)) return true;
  return fail(MB_FILE_ERROR);
}

}  // namespace

bool store_base_header(AreaHandle* area) {
  return write_header(area);
}

bool update_base_header(AreaHandle* area, bool force) {
  if (area->locked && !force) return true;
  // The read-merge-write must not interleave with another program's.
  RegionLock lock(area);
  if (!lock.ok()) return false;
  std::uint8_t disk[BASE_HEADER_SIZE];
  if (!read_disk_header(area, disk)) return false;
  if (!load_header(area, merge(area, disk))) return false;
  // Writing back the bytes just read under the lock changes nothing on disk
  // nor what another program sees, so neither the write nor its flush is due.
  std::uint8_t record[BASE_HEADER_SIZE];
  encode_base_header(own_header(area), record);
  if (std::memcmp(record, disk, BASE_HEADER_SIZE) == 0) {
    std::memcpy(sq(area)->snapshot, disk, BASE_HEADER_SIZE);
    return true;
  }
  return write_header(area);
}

bool refresh_base_header(AreaHandle* area) {
  std::uint8_t disk[BASE_HEADER_SIZE];
  if (!read_disk_header(area, disk)) return false;
  if (!load_header(area, merge(area, disk))) return false;
  std::memcpy(sq(area)->snapshot, disk, BASE_HEADER_SIZE);
  return true;
}

// ---- frames --------------------------------------------------------------

bool read_frame(AreaHandle* area, std::uint32_t offset, FrameHeader* out) {
  *out = FrameHeader{};
  if (offset == 0) return true;
  std::uint8_t bytes[FRAME_HEADER_SIZE];
  if (!read_data_whole(area, offset, bytes, FRAME_HEADER_SIZE)) return fail(MB_FILE_ERROR);
  *out = decode_frame_header(bytes);
  if (out->id != FRAME_ID) return fail(MB_FILE_ERROR);
  return true;
}

bool write_frame(AreaHandle* area, std::uint32_t offset, FrameHeader& header,
                 const FrameHeader* old) {
  if (offset == 0) return true;
  header.id = FRAME_ID;
  (void)old;  // the record of the change reads the old bytes from the file
  std::uint8_t bytes[FRAME_HEADER_SIZE];
  encode_frame_header(header, bytes);
  if (!write_base(area, JournalEntry::kDataFile, offset, bytes, FRAME_HEADER_SIZE))
    return fail(MB_FILE_ERROR);
  return true;
}

namespace {

bool set_link(AreaHandle* area, std::uint32_t offset, std::uint32_t value, bool next) {
  if (offset == 0) return true;
  FrameHeader h;
  if (!read_frame(area, offset, &h)) return false;
  const FrameHeader old = h;
  (next ? h.next_frame : h.prev_frame) = value;
  return write_frame(area, offset, h, &old);
}

}  // namespace

bool set_next_frame(AreaHandle* area, std::uint32_t offset, std::uint32_t next) {
  return set_link(area, offset, next, true);
}

bool set_prev_frame(AreaHandle* area, std::uint32_t offset, std::uint32_t prev) {
  return set_link(area, offset, prev, false);
}

// ---- index ---------------------------------------------------------------

bool read_index(AreaHandle* area, std::uint32_t k, IndexRecord* out) {
  SquishData* sd = sq(area);
  const std::uint64_t pos = std::uint64_t{k} * INDEX_RECORD_SIZE;
  std::uint8_t bytes[INDEX_RECORD_SIZE];
  if (sd->index_buffer) {
    if (pos + INDEX_RECORD_SIZE > sd->index_used) return fail(MB_NOT_FOUND);
    std::memcpy(bytes, sd->index_buffer.get() + pos, INDEX_RECORD_SIZE);
  } else if (!(sd->read_locked
                   ? sd->index_window.read_whole(sd->index_file, pos, bytes, INDEX_RECORD_SIZE)
                   : read_base_whole(area, JournalEntry::kIndexFile, pos, bytes,
                                     INDEX_RECORD_SIZE))) {
    return fail(MB_FILE_ERROR);
  }
  *out = decode_index_record(bytes);
  if (out->offset == 0) return fail(MB_NOT_FOUND);
  return true;
}

namespace {

// Leaves the locked state on our own: the index goes back to its file and
// the header follows before other programs may come in.
bool leave_locked_state(AreaHandle* area) {
  SquishData* sd = sq(area);
  bool ok = flush_index(area);
  area->locked = 0;
  if (sd->op_depth > 0) {
    // An operation is under way: it writes the header and lets go at its end.
    sd->release_after_op = true;
  } else {
    ok = update_base_header(area, true) && ok;
    // The locked session's changes are complete only with index and header.
    if (ok)
      ok = finish_change(area);
    else
      discard_change(area);
    release_region_lock(area);
  }
  return ok;
}

bool grow_index(SquishData* sd, std::uint32_t capacity) {
  std::unique_ptr<std::uint8_t[]> larger(new (std::nothrow) std::uint8_t[capacity]());
  if (!larger) return false;
  std::memcpy(larger.get(), sd->index_buffer.get(), sd->index_capacity);
  sd->index_buffer = std::move(larger);
  sd->index_capacity = capacity;
  return true;
}

}  // namespace

bool write_index(AreaHandle* area, std::uint32_t k, const IndexRecord& record,
                 const IndexRecord* old) {
  SquishData* sd = sq(area);
  const std::uint64_t pos = std::uint64_t{k} * INDEX_RECORD_SIZE;
  std::uint8_t bytes[INDEX_RECORD_SIZE];
  if (sd->index_buffer) {
    if (pos > sd->index_used) return false;  // appended or replaced, never placed beyond
    if (pos + INDEX_RECORD_SIZE > sd->index_capacity) {
      const std::uint64_t capacity = std::uint64_t{sd->index_capacity} + INDEX_GROWTH;
      if (capacity >= INDEX_LIMIT || !grow_index(sd, static_cast<std::uint32_t>(capacity))) {
        if (!leave_locked_state(area)) return false;
      }
    }
  }
  if (sd->index_buffer) {
    if (!journal_index_buffer(area, static_cast<std::uint32_t>(pos), INDEX_RECORD_SIZE))
      return false;
    encode_index_record(record, bytes);
    std::memcpy(sd->index_buffer.get() + pos, bytes, INDEX_RECORD_SIZE);
    const auto after = static_cast<std::uint32_t>(pos + INDEX_RECORD_SIZE);
    sd->index_used = std::max(sd->index_used, after);
    sd->index_end = std::max(sd->index_end, after);
    sd->index_dirty_from = std::min(sd->index_dirty_from, static_cast<std::uint32_t>(pos));
    return true;
  }
  (void)old;
  encode_index_record(record, bytes);
  if (!write_base(area, JournalEntry::kIndexFile, pos, bytes, INDEX_RECORD_SIZE))
    return fail(MB_FILE_ERROR);
  return true;
}

bool load_index(AreaHandle* area) {
  SquishData* sd = sq(area);
  auto size = sd->index_file.size();
  if (!size.ok()) return fail(MB_FILE_ERROR);
  const std::uint64_t capacity = *size + INDEX_GROWTH;
  if (capacity >= INDEX_LIMIT) return fail(MB_NO_MEMORY);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[capacity]());
  if (!buffer) return fail(MB_NO_MEMORY);
  if (*size != 0 && !read_base_whole(area, JournalEntry::kIndexFile, 0, buffer.get(), *size))
    return fail(MB_FILE_ERROR);
  sd->index_buffer = std::move(buffer);
  sd->index_capacity = static_cast<std::uint32_t>(capacity);
  sd->index_used = sd->index_end = sd->index_dirty_from = static_cast<std::uint32_t>(*size);
  return true;
}

bool flush_index(AreaHandle* area) {
  SquishData* sd = sq(area);
  bool ok = true;
  if (sd->index_buffer && sd->index_dirty_from < sd->index_end) {
    const std::uint32_t from = sd->index_dirty_from;
    if (!write_base(area, JournalEntry::kIndexFile, from, sd->index_buffer.get() + from,
                    sd->index_end - from, true))
      ok = fail(MB_FILE_ERROR);
  }
  if (!sd->deferring) commit_handle(sd->index_file);
  drop_index(area);
  return ok;
}

void drop_index(AreaHandle* area) {
  SquishData* sd = sq(area);
  sd->index_buffer.reset();
  sd->index_capacity = sd->index_used = sd->index_end = sd->index_dirty_from = 0;
}

// ---- locking -------------------------------------------------------------

bool take_region_lock(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (sd->region_locked) return true;
  if (layer_config().sharing != 0) {
    if (!sd->data_file.lock(0, 1, sd->lock_wait).ok()) return fail(MB_WRITE_FAILED);
    sd->region_locked = true;
  }
  // Whatever a program that died in a change left is put back before we
  // read anything to change it.
  if (!recover_journal(area)) {
    release_region_lock(area);
    return false;
  }
  return true;
}

void release_region_lock(AreaHandle* area) {
  SquishData* sd = sq(area);
  (void)sd->journal_file.close();  // another program may change it from now on
  if (!sd->region_locked) return;
  (void)sd->data_file.unlock(0, 1);
  sd->region_locked = false;
}

RegionLock::RegionLock(AreaHandle* area) : area_(area) {
  SquishData* sd = sq(area);
  ++sd->op_depth;
  if (!sd->region_locked && (layer_config().sharing != 0 || sd->op_depth == 1)) {
    ok_ = take_region_lock(area);
    taken_ = ok_ && sd->region_locked;
  }
}

RegionLock::~RegionLock() {
  SquishData* sd = sq(area_);
  --sd->op_depth;
  if (sd->op_depth == 0 && !sd->region_locked) (void)sd->journal_file.close();
  if (taken_ || (sd->op_depth == 0 && sd->release_after_op)) {
    release_region_lock(area_);
    sd->release_after_op = false;
  }
}

bool refresh_area(AreaHandle* area) {
  SquishData* sd = sq(area);
  auto data = platform::File::open(data_name(sd->base_path), platform::OpenMode::kReadWrite);
  auto index = platform::File::open(index_name(sd->base_path), platform::OpenMode::kReadWrite);
  if (!data.ok() || !index.ok()) {
    (void)sd->data_file.close();
    (void)sd->index_file.close();
    area->id = 0;
    return fail(MB_NOT_FOUND);
  }
  // Closing the old handles drops any lock held through them.
  sd->data_file = std::move(*data);
  sd->index_file = std::move(*index);
  sd->region_locked = sd->read_locked = false;
  (void)sd->journal_file.close();
  sd->data_window.drop();
  sd->index_window.drop();
  return true;
}

// ---- undo ----------------------------------------------------------------

bool journal_index_buffer(AreaHandle* area, std::uint32_t offset, std::size_t length) {
  SquishData* sd = sq(area);
  if (sd->journal == nullptr) return true;
  try {
    JournalEntry e;
    e.target = JournalEntry::kIndexBuffer;
    e.offset = offset;
    e.old.assign(sd->index_buffer.get() + offset, sd->index_buffer.get() + offset + length);
    e.used = sd->index_used;
    e.end = sd->index_end;
    e.dirty_from = sd->index_dirty_from;
    sd->journal->entries.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return fail(MB_NO_MEMORY);
  }
  return true;
}

Change::Change(AreaHandle* area) : area_(area) {
  SquishData* sd = sq(area);
  if (sd->journal != nullptr) return;
  outer_ = true;
  sd->journal = &journal_;
  if (!sd->deferring) {
    // What the base holds now is what the change writes over; what it
    // writes past these ends is appended.
    started_ = true;
    sd->deferring = true;
    sd->old_end_of_data = sd->base.end_of_data;
    sd->old_index_end = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{area->message_count} * INDEX_RECORD_SIZE, ALL_ONES));
    auto size = sd->index_file.size();
    sd->index_size_at_start = size.ok() ? *size : ~std::uint64_t{0};
  }
  pending_before_ = sd->pending.size();
  appended_before_ = sd->appended.size();
  saved_.header = own_header(area);
  saved_.current_number = area->current_number;
  saved_.cache_current = sd->cache_current;
  saved_.cache_next = sd->cache_next;
  saved_.cache_prev = sd->cache_prev;
  std::memcpy(saved_.snapshot, sd->snapshot, BASE_HEADER_SIZE);
}

bool Change::commit() {
  if (!outer_) {
    done_ = true;
    return true;
  }
  SquishData* sd = sq(area_);
  // A locked session's writes wait until the session has written back.
  if (area_->locked) {
    sd->journal = nullptr;
    done_ = true;
    return true;
  }
  if (!finish_change(area_)) return false;  // the destructor puts memory back
  sd->journal = nullptr;
  done_ = true;
  return true;
}

Change::~Change() {
  if (!outer_ || done_) return;
  SquishData* sd = sq(area_);
  sd->journal = nullptr;
  KeepError keep;  // the failing step's reason stands
  if (started_ || !sd->deferring) {
    discard_change(area_);
  } else {
    // Only this change's writes go; an index written back inside it holds
    // the session's earlier changes too, so it stays and is mended below.
    std::size_t kept = pending_before_;
    for (std::size_t i = pending_before_; i < sd->pending.size(); ++i)
      if (sd->pending[i].flush) sd->pending[kept++] = std::move(sd->pending[i]);
    sd->pending.resize(kept);
    sd->appended.resize(std::min(sd->appended.size(), appended_before_));
  }
  for (auto it = journal_.entries.rbegin(); it != journal_.entries.rend(); ++it) {
    const JournalEntry& e = *it;
    if (sd->index_buffer && e.offset + e.old.size() <= sd->index_capacity) {
      std::memcpy(sd->index_buffer.get() + e.offset, e.old.data(), e.old.size());
      sd->index_used = e.used;
      sd->index_end = e.end;
      sd->index_dirty_from = e.dirty_from;
    } else if (sd->deferring) {
      // The buffer went back to the file meanwhile: mend that write instead.
      (void)write_base(area_, JournalEntry::kIndexFile, e.offset, e.old.data(), e.old.size());
    }
  }
  put_header(area_, saved_.header);
  area_->current_number = saved_.current_number;
  sd->cache_current = saved_.cache_current;
  sd->cache_next = saved_.cache_next;
  sd->cache_prev = saved_.cache_prev;
  std::memcpy(sd->snapshot, saved_.snapshot, BASE_HEADER_SIZE);
  // The session ended inside this change: what it did before completes now.
  if (sd->deferring && !area_->locked) {
    if (update_base_header(area_, true))
      (void)finish_change(area_);
    else
      discard_change(area_);
  }
}

// ---- lock, unlock, close -------------------------------------------------

namespace {

void drop_windows(SquishData* sd) {
  sd->data_window.drop();
  sd->index_window.drop();
}

void unlock_for_reading(AreaHandle* area) {
  SquishData* sd = sq(area);
  drop_windows(sd);
  if (sd->read_locked) (void)sd->data_file.unlock(0, 1);
  sd->read_locked = false;
  area->locked = 0;
}

// A base opened for reading is locked with a shared lock, which keeps every
// writer out (they all take the region lock to change the base) and lets
// other readers in. The windows are safe for exactly that long: they start
// empty after the lock is taken and are dropped before it is let go, and an
// area opened for reading writes nothing. Nothing is loaded; the header is
// read again, as others may have changed the base since it was last read.
bool lock_for_reading(AreaHandle* area) {
  SquishData* sd = sq(area);
  if (layer_config().sharing != 0) {
    if (!sd->data_file.lock_shared(0, 1, sd->lock_wait).ok()) return fail(MB_WRITE_FAILED);
    sd->read_locked = true;
  }
  drop_windows(sd);
  if (!refresh_base_header(area)) {
    unlock_for_reading(area);
    return false;
  }
  // Before the first message, the first one is the one the header now names.
  if (area->current_number == 0) sd->cache_next = sd->base.first_frame;
  area->locked = 1;
  return true;
}

}  // namespace

std::int16_t squish_lock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  if (area->locked) return 0;
  SquishData* sd = sq(area);
  if (sd->read_only) return lock_for_reading(area) ? 0 : -1;
  // The lock comes first: an index loaded before it could miss a record
  // another program appends meanwhile, and our flush would then overwrite it.
  const bool take = sd->op_depth == 0;
  if (take && !take_region_lock(area)) return -1;
  if (!load_index(area)) {
    if (take) release_region_lock(area);
    return -1;
  }
  // An operation that holds the lock has just merged the header; otherwise
  // catch up with what others did since we last looked.
  if (take && !refresh_base_header(area)) {
    drop_index(area);
    release_region_lock(area);
    return -1;
  }
  area->locked = 1;
  return 0;
}

std::int16_t squish_unlock_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  if (!area->locked) return -1;
  if (sq(area)->read_only) {
    unlock_for_reading(area);
    return 0;
  }
  return leave_locked_state(area) && commit_carried(area) ? 0 : -1;
}

std::int16_t squish_close_area(AreaHandle* area) {
  if (!valid_area(area)) return -1;
  if (area->locked) (void)squish_unlock_area(area);
  SquishData* sd = sq(area);
  // Without its header the base would lose what we changed: stay open so
  // that the caller may try again.
  if (!sd->read_only && !update_base_header(area, true)) return -1;
  if (sd->open_messages != 0) return fail(MB_MESSAGES_OPEN);
  if (!close_carried(area)) return -1;
  (void)sd->data_file.close();
  (void)sd->index_file.close();
  delete_area<SquishData>(area);
  return 0;
}

}  // namespace msgbase::squish
