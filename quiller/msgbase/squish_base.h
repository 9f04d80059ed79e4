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

// Bytes as they were before a change, so that a change that fails half-way
// can be put back in memory.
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

// A write into the base's files held back until the change's record is on
// disk (see finish_change).
struct PendingWrite {
  JournalEntry::Target target = JournalEntry::kDataFile;  // the data or the index file
  std::uint32_t offset = 0;
  std::vector<std::uint8_t> bytes;
  bool flush = false;  // the index buffer written back: it stays when a change inside is undone
};

// Bytes a change wrote past what the base held (past the end of data, past
// the counted index records): written at once, since no reader looks there.
struct AppendedRange {
  JournalEntry::Target target = JournalEntry::kDataFile;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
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
  // While a change (a whole locked session, when the area is locked) is
  // under way, its writes over bytes the base held wait here, and reads see
  // them; appended bytes go to the files at once.
  bool deferring = false;
  std::vector<PendingWrite> pending;
  std::vector<AppendedRange> appended;
  std::uint32_t old_end_of_data = 0;  // where appending began: the end of data ...
  std::uint32_t old_index_end = 0;    // ... and the counted records' end, at the change's start
  bool read_only = false;          // opened for reading: nothing is ever written
  platform::LockWait lock_wait{};  // what is left of the area's wait for the lock
  // A base opened for reading and locked holds a shared lock: writers stay
  // out, so its reads may go through the windows until it lets go.
  bool read_locked = false;
  ReadWindow data_window;
  ReadWindow index_window;
  // The journal as judged under the region lock, kept open for the change's
  // record until the lock goes (nobody else writes it while we hold that),
  // and the sequence of its last record.
  platform::File journal_file;
  std::uint32_t journal_sequence = 0;
  // The place of the journal's newest change record (-1: none): the next
  // record, and a finished mark, go to the other one, so that a record torn
  // at a cut always leaves the one before it whole.
  int journal_change_slot = -1;
  // Index records our unlocked writes appended and left uncommitted:
  // the journal's newest records carry them from carry_from on.
  std::uint32_t carry_from = 0;
  std::vector<std::uint8_t> carry;
  std::uint64_t index_size_at_start = 0;  // the index file's size when the change began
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

// The data or index file as the change under way sees it: the file's bytes
// with the change's held-back writes over them.
platform::Result<std::size_t> read_base(AreaHandle* area, JournalEntry::Target target,
                                        std::uint64_t offset, void* buf, std::size_t n);
bool read_base_whole(AreaHandle* area, JournalEntry::Target target, std::uint64_t offset,
                     void* buf, std::size_t n);
// Writes into the data or index file: held back while a change is under way
// (but for appended bytes), at once otherwise. False (MB_NO_MEMORY, or the
// caller's error for a failed write) when it cannot be done.
bool write_base(AreaHandle* area, JournalEntry::Target target, std::uint64_t offset,
                const void* bytes, std::size_t n, bool flush = false);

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
// MB_FILE_ERROR. Within a change the writes wait for its end (write_base),
// whose record takes the old bytes from the file: `old` (what the caller
// read there) is no longer needed.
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

// A change to the base that either completes or is put back. Its writes are
// held back (write_base) and reach the files only when it commits, after its
// record is on disk; until then undoing it is forgetting them and returning
// the area's memory to where it was. Nested changes join the outer one, and
// in a locked session the changes join until the session ends.
class Change {
 public:
  explicit Change(AreaHandle* area);
  ~Change();  // rolls back unless committed
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
  // False (with msgbase_error) when the change could not be made; the
  // base is then as it was, or its journal is left for the next program.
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
  std::size_t pending_before_ = 0, appended_before_ = 0;
  bool outer_ = false;
  bool started_ = false;  // this change began the held-back writes
  bool done_ = false;
};

// The index buffer's bytes [offset, offset + length) with its bookkeeping,
// kept so that an undone change puts them back. Does nothing when no change
// is under way; false (MB_NO_MEMORY) when they cannot be kept.
bool journal_index_buffer(AreaHandle* area, std::uint32_t offset, std::size_t length);

// ---- the journal on disk ---------------------------------------------------
// "%s.sqj" holds the record of one change: for every range it writes over
// bytes of the base, the old and the new bytes; for every range it appended,
// where it lies and a hash of its bytes. The record is committed before the
// first of those writes and marked finished once they are on disk, so that
// whoever finds one pending under the base's lock can tell from the files
// alone whether the change completed, stopped half-way, or was followed by
// someone else's. The file stays between changes.

std::string journal_name(const char* base_path);
// Whether anything stands in the journal's place other than a journal of
// ours that names no change (empty, or its record marked finished).
bool journal_in_place(const char* base_path);

// Writes the record of the held-back writes, makes them, commits both
// files and marks the record finished. False (with msgbase_error) when the change
// could not be made: the base is then as before, or the journal stays for
// the next program to put it back.
bool finish_change(AreaHandle* area);
// Commits the index records our unlocked writes left uncommitted, if any.
bool commit_carried(AreaHandle* area);
// The same when the base is closed, under its lock, and the journal's mark
// written again without them.
bool close_carried(AreaHandle* area);
// Forgets the held-back writes.
void discard_change(AreaHandle* area);
// Under the base's lock, before anything reads the base for a change: a
// journal another program left is judged and dropped, played back, or set
// aside (see squish_journal.cpp). False (with msgbase_error, and the reason
// given to the change notice) when the base must not be changed.
bool recover_journal(AreaHandle* area);

// A record read back from a journal file.
struct JournalRange {
  enum Kind : std::uint8_t { kInPlace, kInPlaceHashed, kAppended, kCarried };
  Kind kind = kInPlace;
  JournalEntry::Target target = JournalEntry::kDataFile;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> old;         // in place
  std::vector<std::uint8_t> fresh;       // the new bytes (kInPlace, kCarried)
  std::vector<std::uint64_t> hashes;     // in place: of each 512-byte block (kInPlaceHashed)
  std::uint64_t hash = 0;                // appended
};

// What the files say of a journal's change.
enum class JournalVerdict {
  kNone,        // no journal beside the base
  kUnwritten,   // a record cut short: the change wrote nothing in place yet
  kComplete,    // every range holds what the change wrote
  kOurs,        // stopped half-way, and nobody changed those bytes since
  kForeign,     // anything else: not ours to play back
  kNotAFile,    // a link, a directory or another kind of entry
};

struct JournalReport {
  JournalVerdict verdict = JournalVerdict::kNone;
  std::string path;  // the journal as found (host path)
  std::string why;   // for kForeign and kNotAFile: one phrase
  std::vector<JournalRange> ranges;
  // Index bytes appended and not yet committed that the newest record
  // carries, whatever its verdict: made again where the file lacks them.
  std::vector<JournalRange> carried;
  std::uint32_t sequence = 0;  // the newest record's
  int change_slot = -1;        // where the newest change record lies
};

// Reads and judges the journal beside a base against its open files.
JournalReport judge_journal(const char* base_path, platform::File& data, platform::File& index);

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
