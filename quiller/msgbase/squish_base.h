// Inside the Squish driver: its area and message records and the base-level
// operations (header bookkeeping, frames, index, locking, undo) that opening,
// storing and reading share.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/read_window.h"
#include "quiller/msgbase/squish_format.h"

namespace msgbase::squish {

inline constexpr std::uint16_t AREA_TYPE_VALUE = 2;  // `type` of a Squish AreaHandle
inline constexpr std::size_t BASE_PATH_SIZE = 80;
inline constexpr std::uint32_t INDEX_GROWTH = 16 * INDEX_RECORD_SIZE;
// An index buffer must stay below this size (it had to fit one 64 KB segment).
inline constexpr std::uint32_t INDEX_LIMIT = 65300;

// The base header's values other than the three the AreaHandle keeps.
struct BaseFields {
  std::uint32_t first_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t first_free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_of_data = 0;
  std::uint32_t next_uid = 0;
  std::uint32_t max_messages = 0;
  std::uint32_t skip_count = 0;
  std::uint16_t keep_days = 0;
  std::uint16_t frame_header_size = 0;
  std::uint16_t header_length = 0;
};

// Bytes as they were before a change, so that a change that fails half-way
// can be put back.
struct JournalEntry {
  enum Target : std::uint8_t { kDataFile, kIndexFile, kIndexBuffer };
  Target target = kDataFile;
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> old;
  // For kIndexBuffer: the buffer's bookkeeping before the change.
  std::uint32_t used = 0, end = 0, dirty_from = 0;
};

struct Journal {
  std::vector<JournalEntry> entries;
};

struct SquishData {
  platform::File data_file;
  platform::File index_file;
  char base_path[BASE_PATH_SIZE] = {};  // names our files
  char base_name[BASE_NAME_SIZE] = {};  // the header's, as merged
  BaseFields base;
  std::uint32_t cache_current = 0;
  std::uint32_t cache_next = 0;
  std::uint32_t cache_prev = 0;
  std::unique_ptr<std::uint8_t[]> index_buffer;  // only while locked, or briefly
  std::uint32_t index_capacity = 0;
  std::uint32_t index_used = 0;
  std::uint32_t index_end = 0;
  std::uint32_t index_dirty_from = 0;
  std::uint8_t snapshot[BASE_HEADER_SIZE] = {};  // the header as last read or written
  std::uint32_t open_messages = 0;
  bool region_locked = false;     // this area holds the region lock on the data file
  int op_depth = 0;               // RegionLock scopes under way
  bool release_after_op = false;  // the locked state ended inside such a scope
  Journal* journal = nullptr;     // set while a change that can be undone is under way
  platform::File journal_file;    // the change's journal on disk, while it has one
  std::uint64_t journal_end = 0;
  bool read_only = false;          // opened for reading: nothing is ever written
  platform::LockWait lock_wait{};  // what is left of the area's wait for the lock
  // A base opened for reading and locked holds a shared lock: writers stay
  // out, so its reads may go through the windows until it lets go.
  bool read_locked = false;
  ReadWindow data_window;
  ReadWindow index_window;
};

struct SquishMsg : MsgHandle {
  std::uint32_t text_written = 0;
  std::uint32_t text_position = 0;
  std::uint32_t text_length = 0;
  std::uint32_t control_length = 0;
  std::uint32_t number = 0;  // as asked at open (a relative value for a move)
  std::uint32_t total_length = 0;
  std::unique_ptr<FrameHeader> frame_copy;  // messages opened for reading or writing
  std::uint32_t frame_offset = 0;
  std::uint16_t mode = 0;
  std::uint32_t message_number = 0;  // the number the message had when it was opened
  bool stored = false;               // a created message whose first write succeeded
};

inline SquishData* sq(AreaHandle* area) {
  return static_cast<SquishData*>(area->driver_data);
}

// A message handle of the area, counted among its open ones; null (and
// MB_NO_MEMORY) when memory runs out.
SquishMsg* new_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);

// ---- files ---------------------------------------------------------------

// Data file "%s.sqd", index file "%s.sqi".
std::string data_name(const char* base_path);
std::string index_name(const char* base_path);

// ---- reading ---------------------------------------------------------------

// The data file's bytes, as File::read_at gives them (fewer only at its end)
// or whole. While the area holds its shared lock they come through the
// read-ahead window; otherwise every read goes to the file, since another
// program may change the base between any two.
platform::Result<std::size_t> read_data_at(AreaHandle* area, std::uint64_t offset, void* buf,
                                           std::size_t n);
bool read_data_whole(AreaHandle* area, std::uint64_t offset, void* buf, std::size_t n);

// ---- base header ---------------------------------------------------------

// The record as memory holds it.
BaseHeader own_header(AreaHandle* area);
// Its inverse, with no checks: puts back what own_header() gave.
void put_header(AreaHandle* area, const BaseHeader& header);
// Takes a header read from the file into memory (dropping a message limit
// that leaves nothing to purge); false (MB_FILE_ERROR) for a header the
// driver cannot work with, which is then left out of memory.
bool load_header(AreaHandle* area, const BaseHeader& header);
bool store_base_header(AreaHandle* area);
bool update_base_header(AreaHandle* area, bool force);
// Reads the file's header and merges it into memory without writing it, so
// that pending changes of our own stay pending.
bool refresh_base_header(AreaHandle* area);

// ---- frames --------------------------------------------------------------

// Offset 0 reads and writes nothing. A wrong id or a short transfer sets
// MB_FILE_ERROR. `old` is what the write replaces, kept for undo.
bool read_frame(AreaHandle* area, std::uint32_t offset, FrameHeader* out);
bool write_frame(AreaHandle* area, std::uint32_t offset, FrameHeader& header,
                 const FrameHeader* old);
bool set_next_frame(AreaHandle* area, std::uint32_t offset, std::uint32_t next);
bool set_prev_frame(AreaHandle* area, std::uint32_t offset, std::uint32_t prev);

// ---- index ---------------------------------------------------------------

// Record k counted from 0, through the buffer while one is loaded. A record
// that holds no message (offset 0) is a failure (MB_NOT_FOUND).
bool read_index(AreaHandle* area, std::uint32_t k, IndexRecord* out);
bool write_index(AreaHandle* area, std::uint32_t k, const IndexRecord& record,
                 const IndexRecord* old);
bool load_index(AreaHandle* area);
bool flush_index(AreaHandle* area);  // writes the changed part back and drops the buffer
void drop_index(AreaHandle* area);   // drops the buffer, writing nothing

// ---- locking -------------------------------------------------------------

// The one-byte region lock at offset 0 of the data file, when the layer's
// sharing word is set. Taking it waits while another program holds it.
bool take_region_lock(AreaHandle* area);
void release_region_lock(AreaHandle* area);

// Holds the region lock for an operation unless this area holds it already;
// lock_area and unlock_area inside the scope leave the region lock alone.
class RegionLock {
 public:
  explicit RegionLock(AreaHandle* area);
  ~RegionLock();
  RegionLock(const RegionLock&) = delete;
  RegionLock& operator=(const RegionLock&) = delete;
  bool ok() const { return ok_; }
  bool taken() const { return taken_; }

 private:
  AreaHandle* area_;
  bool taken_ = false;
  bool ok_ = true;
};

// Re-opens both files so that other programs' writes are seen; on failure
// the handle is made invalid.
bool refresh_area(AreaHandle* area);

// ---- undo ----------------------------------------------------------------

// A change to the base that either completes or is put back: the bytes every
// write replaces are journaled, and on failure they are written back and the
// area's memory returns to where it was. Nested changes join the outer one.
class Change {
 public:
  explicit Change(AreaHandle* area);
  ~Change();  // rolls back unless committed
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  // False (MB_WRITE_FAILED) when the journal cannot be closed: the next
  // program that changes the base will then put this change back.
  bool commit();

 private:
  struct Saved {
    BaseHeader header;  // as own_header() gives it
    std::uint32_t current_number;
    std::uint32_t cache_current, cache_next, cache_prev;
    std::uint8_t snapshot[BASE_HEADER_SIZE];
  };
  AreaHandle* area_;
  Journal journal_;
  Saved saved_{};
  bool outer_ = false;
  bool done_ = false;
};

// Records the bytes about to be replaced; false (MB_NO_MEMORY) when they
// cannot be kept. Does nothing when no change is under way.
bool journal(AreaHandle* area, JournalEntry::Target target, std::uint32_t offset,
             const std::uint8_t* old, std::size_t length);

// The index buffer's bytes [offset, offset + length) with its bookkeeping.
bool journal_index_buffer(AreaHandle* area, std::uint32_t offset, std::size_t length);

// ---- the journal on disk ---------------------------------------------------
// "%s.sqj" holds the bytes a change replaces, each entry committed before the
// write it protects, so that a program killed half-way leaves what the next
// one needs to put the base back. It exists only while a change is under way
// (a whole locked session, when the area is locked), or after a program died
// in one.

std::string journal_name(const char* base_path);
// Appends an entry of the data or index file and commits it.
bool persist_journal_entry(AreaHandle* area, const JournalEntry& entry);
// The change is complete: both files are committed and the journal removed.
bool finish_journal(AreaHandle* area);
// The change was put back by hand: the journal is removed (after `restored`),
// or kept for the next program when some bytes could not be written back.
void drop_journal(AreaHandle* area, bool restored);
// Under the base's lock, before anything reads the base for a change: a
// journal another program left is played back and removed. False (with
// msgbase_error) when it cannot be, and then the base must not be changed.
bool recover_journal(AreaHandle* area);
// The entries of a journal file, in the order written; a torn last entry is
// left out. False when there is no journal or it cannot be read.
bool read_journal(const std::string& path, std::vector<JournalEntry>* out);

// ---- operations of the table ---------------------------------------------

std::int16_t squish_close_area(AreaHandle* area);
std::int16_t squish_lock_area(AreaHandle* area);
std::int16_t squish_unlock_area(AreaHandle* area);

MsgHandle* create_message(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
MsgHandle* open_existing(AreaHandle* area, std::uint16_t mode, std::uint32_t number);
std::int16_t squish_close_message(MsgHandle* msg);
std::int16_t squish_write_message(MsgHandle* msg, std::uint16_t append, const MsgHeader* header,
                                  const char* text, std::uint32_t text_length,
                                  std::uint32_t total_length, std::uint32_t control_length,
                                  const char* control);
std::int16_t squish_delete_message(AreaHandle* area, std::uint32_t number);

std::uint32_t squish_read_message(MsgHandle* msg, MsgHeader* header, std::uint32_t offset,
                                  std::uint32_t count, char* text, std::uint32_t control_length,
                                  char* control);
std::int16_t squish_set_text_position(MsgHandle* msg, std::uint32_t position);
std::uint32_t squish_get_text_position(MsgHandle* msg);
std::uint32_t squish_number_to_uid(AreaHandle* area, std::uint32_t number);
std::uint32_t squish_uid_to_number(AreaHandle* area, std::uint32_t uid, std::uint16_t mode);
std::uint32_t squish_get_high_water(AreaHandle* area);
std::int16_t squish_set_high_water(AreaHandle* area, std::uint32_t number);
std::uint32_t squish_text_length(MsgHandle* msg);
std::uint32_t squish_control_length(MsgHandle* msg);

}  // namespace msgbase::squish
