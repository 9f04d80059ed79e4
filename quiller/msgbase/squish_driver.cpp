// The Squish driver's entry points: opening (and creating) a base, the
// existence test, and the operation table every Squish area copies.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/drivers.h"
#include "quiller/msgbase/files.h"
#include "quiller/msgbase/squish_base.h"

namespace msgbase {

namespace squish {
namespace {

// Checks the handle before anything else. Every mode but OPEN_CREATE goes on to open_existing with
// the mode unchanged.
MsgHandle* squish_open_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number) {
  if (!valid_area(area)) return nullptr;
  return mode == OPEN_CREATE ? create_message(area, mode, number)
                             : open_existing(area, mode, number);
}

constexpr AreaOps kSquishOps = {
    .close_area = squish_close_area,
    .open_message = squish_open_message,
    .close_message = squish_close_message,
    .read_message = squish_read_message,
    .write_message = squish_write_message,
    .delete_message = squish_delete_message,
    .lock_area = squish_lock_area,
    .unlock_area = squish_unlock_area,
    .set_text_position = squish_set_text_position,
    .get_text_position = squish_get_text_position,
    .number_to_uid = squish_number_to_uid,
    .uid_to_number = squish_uid_to_number,
    .get_high_water = squish_get_high_water,
    .set_high_water = squish_set_high_water,
    .text_length = squish_text_length,
    .control_length = squish_control_length,
};

// What open_file hands back to open_base. The flag is also true for a file that was there and got
// emptied by mode 1, so it means "holds nothing yet", not "was missing".
struct Opened {
  platform::File file;
  bool created = false;
};

// Mode 1 empties or creates the file; mode 2 creates it only when it is missing.
bool open_file(const std::string& name, std::uint16_t mode, bool read_only, Opened* out) {
  using platform::OpenMode;
  // Comes before the mode tests, so a read-only open never creates or empties a file, whatever
  // mode is passed.
  if (read_only) {
    auto f = platform::File::open(name, OpenMode::kRead);
    if (!f.ok()) return false;
    out->file = std::move(*f);
    return true;
  }
  if (mode == 1) {
    auto f = platform::File::open(name, OpenMode::kCreate);
    if (!f.ok()) return false;
    out->file = std::move(*f);
    out->created = true;
    return true;
  }
  // An existing file is tried first so that mode 2 keeps its contents. Mode 0 gives up after this
  // attempt.
  if (auto f = platform::File::open(name, OpenMode::kReadWrite); f.ok()) {
    out->file = std::move(*f);
    return true;
  }
  if (mode != 2) return false;
  // If another program makes the file between the two opens, the exclusive create fails instead of
  // emptying it.
  auto f = platform::File::open(name, OpenMode::kCreateExclusive);
  if (!f.ok()) return false;
  out->file = std::move(*f);
  out->created = true;
  return true;
}

// The header of an empty base: the end of data sits right behind the header. Ids start at 1
// because the check walk reports id 0 as damage.
BaseHeader new_base_header() {
  BaseHeader h;
  h.header_length = BASE_HEADER_SIZE;
  h.next_uid = 1;
  h.end_of_data = BASE_HEADER_SIZE;
  h.frame_header_size = FRAME_HEADER_SIZE;
  return h;
}

// A data file whose index is missing: the index is made again from the
// message chain, ids 1, 2, ... in chain order. A chain that cannot be walked
// whole is refused rather than half rebuilt.
bool rebuild_index(AreaHandle* area) {
  SquishData* sd = sq(area);
  RegionLock lock(area);
  if (!lock.ok() || !refresh_base_header(area)) return false;
  const BaseFields& b = sd->base;
  const std::uint64_t room = b.end_of_data - BASE_HEADER_SIZE;
  // Each frame takes at least its header, which caps the chain length: 840 bytes of room with
  // 28-byte headers allow 30 frames, and a 31st is refused.
  const std::uint64_t most_frames = room / b.frame_header_size;
  std::vector<std::uint8_t> records;
  std::uint32_t count = 0, prev = 0;
  for (std::uint32_t off = b.first_frame; off != 0;) {
    FrameHeader h;
    // Summed in 64 bits so that an offset near the top of the 32-bit range cannot wrap and pass
    // the bounds test.
    const std::uint64_t end = std::uint64_t{off} + b.frame_header_size;
    // The bounds are tested before the frame is read, and its fields only after the read
    // succeeded. The back link must name the frame just left, which also stops a chain that loops.
    if (off < BASE_HEADER_SIZE || end > b.end_of_data || count >= most_frames ||
        !read_frame(area, off, &h) || h.frame_type != FRAME_MESSAGE || h.prev_frame != prev ||
        end + h.frame_length > b.end_of_data) {
      return fail(MB_FILE_ERROR);
    }
    std::uint8_t stored[MSG_HEADER_SIZE];
    if (!read_whole(sd->data_file, end, stored, MSG_HEADER_SIZE)) return fail(MB_FILE_ERROR);
    ++count;
    std::uint8_t rec[INDEX_RECORD_SIZE];
    encode_index_record(IndexRecord{off, count, index_hash(stored)}, rec);
    try {
      records.insert(records.end(), rec, rec + INDEX_RECORD_SIZE);
    } catch (const std::bad_alloc&) {
      return fail(MB_NO_MEMORY);
    }
    prev = off;
    off = h.next_frame;
  }
  // For an empty chain both sides must be 0.
  if (prev != b.last_frame) return fail(MB_FILE_ERROR);
  // Nothing is written until the whole chain has passed.
  if (!records.empty() && !write_whole(sd->index_file, 0, records.data(), records.size()))
    return fail(MB_WRITE_FAILED);
  commit_handle(sd->index_file);
  area->message_count = area->highest_number = count;
  // Ids never step back: after four messages the next id is at least 5, but a header that already
  // says 6 keeps 6.
  sd->base.next_uid = std::max(sd->base.next_uid, count + 1);
  area->high_water = 0;
  return store_base_header(area);
}

AreaHandle* open_base(const char* path, std::uint16_t mode, std::uint16_t type, bool read_only) {
  // A path of exactly BASE_PATH_SIZE characters is already too long, since the copy adds a
  // terminating zero.
  if (path == nullptr || std::strlen(path) >= BASE_PATH_SIZE) return fail(MB_NOT_FOUND);
  AreaHandle* area = new_area<SquishData>(kSquishOps, type);
  if (area == nullptr) return nullptr;
  SquishData* sd = sq(area);
  sd->base.next_uid = 1;
  std::strcpy(sd->base_path, path);
  sd->read_only = read_only;
  sd->lock_wait = platform::standard_lock_wait();
  sd->lock_wait.notice = lock_wait_notice();
  // Unknown modes and read-only opens fall back to 0, which accepts existing files only.
  if (mode > 2 || read_only) mode = 0;

  const std::string data_path = data_name(path), index_path = index_name(path);
  Opened data, index;
  if (!open_file(data_path, mode, read_only, &data)) {
    delete_area<SquishData>(area);
    return fail(MB_NOT_FOUND);
  }
  // With a new data file the index is opened in mode 1, so a stale index left from an earlier base
  // is emptied rather than paired with it.
  const bool fresh = mode == 1 || data.created;
  if (!open_file(index_path, fresh ? 1 : mode, read_only, &index)) {
    (void)data.file.close();
    // Only mode 2 proves that the data file was missing before; in mode 1 it may have existed.
    if (data.created && mode == 2) (void)platform::remove_file(data_path);
    delete_area<SquishData>(area);
    return fail(MB_NOT_FOUND);
  }
  // Only mode 2 gets here with an index it had to create beside an existing data file.
  const bool rebuild = !fresh && index.created;
  sd->data_file = std::move(data.file);
  sd->index_file = std::move(index.file);

  // Anything that goes wrong from here on leaves the files as we found them.
  auto undo = [&](std::uint16_t error) -> AreaHandle* {
    (void)sd->data_file.close();
    (void)sd->index_file.close();
    // Left in place, the new index would look like a valid one to the next open, which would then
    // skip the rebuild.
    if (rebuild) (void)platform::remove_file(index_path);
    delete_area<SquishData>(area);
    return fail(error);
  };

  // A new header is encoded into the snapshot so that new and existing bases take the same path
  // through decoding and load_header.
  if (fresh) {
    encode_base_header(new_base_header(), sd->snapshot);
  } else if (!read_whole(sd->data_file, 0, sd->snapshot, BASE_HEADER_SIZE)) {
    return undo(MB_FILE_ERROR);
  }
  BaseHeader header = decode_base_header(sd->snapshot);
  // The name comes from the path used now, not from the file; clearing first leaves no remains of
  // a longer old name.
  std::memset(header.base_name, 0, BASE_NAME_SIZE);
  std::strcpy(header.base_name, path);
  if (!load_header(area, header)) return undo(MB_FILE_ERROR);
  area->type = AREA_TYPE_VALUE;
  area->header_size = MSG_HEADER_SIZE;
  if (fresh && !store_base_header(area)) return undo(msgbase_error);
  // Must follow load_header, because the rebuild takes its chain start and limits from the loaded
  // header fields.
  if (rebuild && !rebuild_index(area)) return undo(msgbase_error);
  sd->cache_next = sd->base.first_frame;  // before the first message
  return area;
}

}  // namespace
}  // namespace squish

AreaHandle* squish_open_area(const char* path, std::uint16_t mode, std::uint16_t type) {
  return squish::open_base(path, mode, type, false);
}

// With mode 0 a missing index is neither created nor rebuilt, so the open fails.
AreaHandle* squish_open_area_for_reading(const char* path, std::uint16_t type) {
  return squish::open_base(path, 0, type, true);
}

// Both files must be there. A base with only its data file counts as absent here, though a mode 2
// open would try to rebuild its index.
int squish_area_exists(const char* path) {
  if (path == nullptr) return 0;
  return file_exists(squish::data_name(path).c_str()) &&
                 file_exists(squish::index_name(path).c_str())
             ? 1
             : 0;
}

}  // namespace msgbase
