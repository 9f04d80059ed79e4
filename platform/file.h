// Binary files with DOS names.
//
// Every open shares the file with other programs (nothing is denied to
// them). Reads and writes retry interrupted and partial transfers; a count
// below the one asked for means end of file (read) or a host failure after
// some bytes (write).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

struct DirListing;  // platform/fs.h

// How long lock() may wait for another program, in all: every wait is taken
// off `left`, so several locks of one task share one limit. After
// `notice_after` of waiting, `notice` (when set) is called once.
struct LockWait {
  std::chrono::milliseconds left;
  std::chrono::milliseconds notice_after;
  void (*notice)() = nullptr;
  bool noticed = false;
};

// A LockWait of 60 seconds with the notice after one; a test build takes the
// limit from its fault plan ("lockwait:MS") and gives notice after 1/60 of it.
LockWait standard_lock_wait();

// Which file an open handle or a path names: equal ids are the same file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Who owns a file. Where the host keeps no owners, known is false and owner
// tests are to be skipped.
struct Owner {
  bool known = false;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  bool operator==(const Owner&) const = default;
};

// The identity of a file and what the programs need to know about it.
struct FileFacts {
  bool exists = false;
  bool regular = false;  // a regular file, not a directory or other entry
  bool link = false;     // a symbolic link itself (only entry_facts() sees one)
  FileId id;
  std::uint64_t size = 0;
  std::uint64_t links = 0;  // hard links
  Owner owner;
  std::uint32_t mode = 0;  // permission bits (07777) where owner.known, else 0
};

enum class OpenMode {
  kRead,             // existing file, read only
  kWrite,            // existing file, write only
  kReadWrite,        // existing file, read and write
  kCreate,           // create or truncate, read and write
  kCreateWriteOnly,  // create or truncate, write only
  kAppend,           // create if missing, every write at the end
  kCreateExclusive,  // new file only, read and write; fails (code 75, EEXIST)
                     // also when the name exists in another letter case
  kUpdateOwn,        // create if missing, never truncated, read and write; refuses
                     // (code 75) what kReadOwn refuses
  kReadRegular,      // existing regular file, read only; a FIFO, device or other
                     // entry is refused (code 75) without waiting for a writer
  kReadOwn,          // a file of ours: existing, read only; refuses (code 75) a
                     // symbolic link in the last place (sys ELOOP), any entry that
                     // is not a regular file (sys EACCES, never waiting on a FIFO)
                     // and a file with more than one hard link (sys EMLINK)
  kReadWriteOwn,     // the same, read and write
};

class File {
 public:
  // Opens a DOS path. A missing file gives code 53, a missing directory on the
  // way 76, access refused or a directory in the file's place 75.
  static Result<File> open(std::string_view dos_path, OpenMode mode);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();  // closes; errors are lost, call close() to see them

  bool is_open() const { return fd_ >= 0; }
  const std::string& host_path() const { return path_; }

  // Reads up to n bytes at the current position; fewer only at end of file.
  Result<std::size_t> read(void* buf, std::size_t n);
  // Writes n bytes at the current position (or at the end in append mode).
  // A failure before any byte is an error; after some bytes, the short count.
  Result<std::size_t> write(const void* buf, std::size_t n);
  // The same at `offset`, leaving the current position where it was: one
  // positioned transfer (retried like the two above) and one fault point.
  // A write in append mode still lands at the end.
  Result<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n);
  Result<std::size_t> write_at(std::uint64_t offset, const void* buf, std::size_t n);
  // Writes all n bytes: a short count is a failure (code 61, the file's path).
  Status write_whole(const void* buf, std::size_t n);

  Status seek(std::uint64_t offset);
  Result<std::uint64_t> seek_end();
  Result<std::uint64_t> tell();
  Result<std::uint64_t> size();
  Result<FileId> id();
  // What the host says of the open file (the file itself, whatever name led to it).
  Result<FileFacts> facts();
  // A file that a program running as root creates for a board belongs to the
  // board's owner, not to root, or the board's own runs could no longer
  // change it. Gives the file `owner`'s user and group when this program
  // runs as root and the owner is known; otherwise changes nothing and
  // succeeds.
  Status take_owner(const Owner& owner);
  Status truncate(std::uint64_t length);

  // Forces the data and the size to disk; the file stays open.
  Status sync();
  // The same, leaving out times and other facts no reader needs (a name
  // and a size that are durable already stay so); cheaper where the host
  // has such a call.
  Status sync_data();

  // Region locks are open-file-description locks: closing another handle of
  // the same file never drops them. lock() waits up to `wait` while another
  // program holds the region, then fails with code 70.
  Status lock(std::uint64_t offset, std::uint64_t length,
              std::chrono::seconds wait = std::chrono::seconds(60));
  // The same within a shared limit.
  Status lock(std::uint64_t offset, std::uint64_t length, LockWait& wait);
  // A shared lock keeps out only lock() (writers), lets other shared locks
  // in, and needs read access alone. It waits like lock().
  Status lock_shared(std::uint64_t offset, std::uint64_t length,
                     std::chrono::seconds wait = std::chrono::seconds(60));
  Status lock_shared(std::uint64_t offset, std::uint64_t length, LockWait& wait);
  Status unlock(std::uint64_t offset, std::uint64_t length);

  // A new file beside others in `dos_dir`, named `prefix`, a number no other
  // file there carries, then `suffix` (created exclusively, read and write).
  static Result<File> create_unique(std::string_view dos_dir, std::string_view prefix,
                                    std::string_view suffix);
  // The same in the directory that `listing` read: a name the listing holds
  // in any letter case is passed over without a host call, and the directory
  // is not read again for the other cases of the name.
  static Result<File> create_unique(const DirListing& listing, std::string_view prefix,
                                    std::string_view suffix);
  // True while `dos_path` names this open file (and not another put in its place).
  bool named_by(std::string_view dos_path) const;

  Status close();

 private:
  friend class StagedFile;  // makes and claims its temporary file, and gives it its mode
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Status wait_for_lock(bool exclusive, std::uint64_t offset, std::uint64_t length,
                       LockWait& wait);
  friend class RunLock;
  int fd_ = -1;
  std::string path_;
};

}  // namespace platform
