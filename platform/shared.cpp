// The parts of the platform layer that are the same on every host: they
// reach the host only through the calls of the host files.
#include "platform/shared.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/fault_hooks.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace platform {

// Keeps the directory part as the caller wrote it and swaps only the last name for the spelling on
// disk. With HANGSTAT.DAT on disk, "data\hangstat.dat" has 17 characters, the name takes 12, and
// the first 5 are kept, giving "data\HANGSTAT.DAT". The cut relies on the host form of the name
// being as long as the written one.
std::string spelled_as_found(std::string_view dos) {
  const std::string found = name_part(resolve_path(dos));
  const std::size_t written = name_part(dos_to_host(dos)).size();
  return std::string(dos.substr(0, dos.size() - written)) + found;
}

namespace {

// The loop of every transfer of a File, at `at` or (when it is -1) at the
// current position: a read failure is an error, a write failure after some
// bytes the short count; a call the fault plans halved ends the loop there.
Result<std::size_t> transfer(faults::Kind kind, int fd, const std::string& path, std::int64_t at,
                             char* p, std::size_t n) {
  if (fd < 0) return failure(kBadFileNumber, path);
  std::size_t done = 0;
  while (done < n) {
    // With a position given, each round continues after the bytes already moved: from 100 with 30
    // done, the next call goes to 130. Without one, -1 is passed every time and the file's own
    // position advances.
    const long r = host_transfer(kind, fd, p + done, n - done,
                                 at < 0 ? -1 : at + static_cast<std::int64_t>(done));
    if (r < 0) {
      // A write that fails after 10 of 100 bytes returns 10 and its errno is dropped, so callers
      // must compare the count with what they asked for.
      if (kind == faults::Kind::kRead || done == 0) return status_from_errno(errno, path);
      break;
    }
    // Zero is the end of the file for a read; going on would loop without progress.
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    // Another round would write the missing half and hide the fault: a 4-byte write halved to 2
    // has to return 2.
    if (short_transfer_pending()) break;
  }
  return done;
}

Result<std::size_t> transfer_at(faults::Kind kind, int fd, const std::string& path,
                                std::uint64_t offset, char* p, std::size_t n) {
  if (fd < 0) return failure(kBadFileNumber, path);
  constexpr auto kMost = static_cast<std::uint64_t>(INT64_MAX);
  // n is tested first so that the subtraction cannot wrap. Afterwards offset + n fits in a signed
  // 64-bit value, so the cast below cannot turn negative and be taken for "current position".
  if (n > kMost || offset > kMost - n) return failure(kInvalidArgument, path);
  return transfer(kind, fd, path, static_cast<std::int64_t>(offset), p, n);
}

}  // namespace

Result<std::size_t> File::read(void* buf, std::size_t n) {
  return transfer(faults::Kind::kRead, fd_, path_, -1, static_cast<char*>(buf), n);
}

Result<std::size_t> File::write(const void* buf, std::size_t n) {
  // The const is cast away only so that reads and writes can share one loop; the write path must
  // not store through this pointer.
  return transfer(faults::Kind::kWrite, fd_, path_, -1, static_cast<char*>(const_cast<void*>(buf)),
                  n);
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  return transfer_at(faults::Kind::kRead, fd_, path_, offset, static_cast<char*>(buf), n);
}

Result<std::size_t> File::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
  return transfer_at(faults::Kind::kWrite, fd_, path_, offset,
                     static_cast<char*>(const_cast<void*>(buf)), n);
}

// The process id keeps processes apart and the count keeps calls within one apart: the first call
// in process 412 with ".A." and ".tmp" gives ".A.412-1.tmp", a form is_temporary_of recognises.
std::string unique_name(std::string_view prefix, std::string_view suffix) {
  static unsigned count = 0;
  return std::string(prefix) + std::to_string(host_process_id()) + "-" +
         std::to_string(++count) + std::string(suffix);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      way_(other.way_),
      sync_directory_(other.sync_directory_) {
  other.temp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    if (!temp_.empty()) (void)host_unlink(temp_);
    file_ = std::move(other.file_);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    way_ = other.way_;
    sync_directory_ = other.sync_directory_;
    other.temp_.clear();
  }
  return *this;
}

// A writer that still holds the removed file writes to a file no name leads
// to (every host opens it so that it can be removed while open).
StagedFile::~StagedFile() {
  if (!temp_.empty()) (void)host_unlink(temp_);
}

Result<StagedFile> StagedFile::in_place(const std::string& target, Way way) {
  auto file = File::open(target, OpenMode::kReadWriteOwn);
  if (!file) return file.status();
  if (Status s = file->truncate(0); !s.ok()) return s;
  StagedFile staged;
  staged.file_ = std::move(file.value());
  staged.target_ = target;
  staged.way_ = way;
  return staged;
}

Status StagedFile::commit(File& file) {
  if (!file.is_open()) return failure(kBadFileNumber, target_);
  if (way_ != Way::kRenamed) {
    if (Status s = file.sync(); !s.ok()) return s;
    return file.close();
  }
  if (temp_.empty()) return failure(kBadFileNumber, target_);
  return rename_into_place(file);
}

Status File::write_whole(const void* buf, std::size_t n) {
  auto written = write(buf, n);
  if (!written) return written.status();
  // A write that stopped partway arrives as a short count without an error, so it is made one
  // here.
  if (*written != n) return failure(kDiskFull, path_);
  return {};
}

LockWait standard_lock_wait() {
  using std::chrono::milliseconds;
  milliseconds limit(60000);
  // A negative value means that no plan sets a wait; 0 is a valid setting and replaces the limit.
  if (long ms = lock_wait_from_plan(); ms >= 0) limit = milliseconds(ms);
  // The second value is a sixtieth of the limit: 1000 ms by default, and 0 for a planned 50 ms
  // because the division is whole.
  return LockWait{limit, limit / 60, nullptr, false};
}

Result<std::string> read_file(std::string_view dos_path) {
  auto file = File::open(dos_path, OpenMode::kRead);
  if (!file) return file.status();
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = file->read(buf, sizeof buf);
    if (!n) return n.status();
    out.append(buf, *n);
    // A read that does not fill the buffer ends the loop. A file of exactly 65536 bytes takes a
    // second round, which returns 0 and appends nothing.
    if (*n < sizeof buf) break;
  }
  return out;
}

Result<bool> remove_if_unchanged(std::string_view dos_path, FileId id, std::uint64_t size) {
  FileFacts now = file_facts(dos_path);
  // A file that is gone, was swapped for another or changed size gives false, not an error; an
  // error means the removal itself failed.
  if (!now.exists || !(now.id == id) || now.size != size) return false;
  if (Status s = remove_file(dos_path); !s.ok()) return s;
  return true;
}

bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (entry.size() < 2 + kTail.size() || entry[0] != '.' || !entry.ends_with(kTail)) return false;
  std::string_view body = entry.substr(1, entry.size() - 1 - kTail.size());
  std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view number = body.substr(dot + 1);
  std::size_t dash = number.find('-');
  auto digits = [](std::string_view d) {
    return !d.empty() &&
           std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  bool numbered = dash == std::string_view::npos
                      ? digits(number)
                      : digits(number.substr(0, dash)) && digits(number.substr(dash + 1));
  return numbered && equal_nocase(name, body.substr(0, dot));
}

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      id_(other.id_),
      mode_(other.mode_) {
  // Leaves the moved-from object without a file name, so that its destructor has no temporary file
  // to remove.
  other.temp_.clear();
}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    // An unfinished replacement held here is given up first, or its temporary file would stay
    // behind.
    abandon();
    file_ = std::move(other.file_);
    temp_ = std::move(other.temp_);
    target_ = std::move(other.target_);
    id_ = other.id_;
    mode_ = other.mode_;
    other.temp_.clear();
  }
  return *this;
}

Replacement::~Replacement() {
  abandon();
}

Status Replacement::write(std::string_view bytes) {
  if (!active()) return failure(kBadFileNumber, temp_);
  Status s = file_.write_whole(bytes.data(), bytes.size());
  // A short write names the file being replaced, as a full disk does.
  if (s.code == kDiskFull && s.sys == 0) return status_from_errno(ENOSPC, target_);
  return s;
}

Status replace_file(std::string_view dos_path, std::string_view content, LinkPolicy links) {
  auto replacement = Replacement::begin(dos_path, links);
  if (!replacement) return replacement.status();
  // Returning early destroys the uncommitted replacement, which abandons it and leaves the old
  // file in place.
  if (Status s = replacement->write(content); !s.ok()) return s;
  return replacement->commit();
}

std::int64_t now_seconds() {
  std::int64_t fixed;
  // The variable has no value until fixed_clock returns true, so it is read only in that case.
  if (fixed_clock(&fixed)) return fixed;
  return static_cast<std::int64_t>(std::time(nullptr));
}

void OutputTail::add(const char* data, std::size_t n) {
  kept_.append(data, n);
  // Trimmed in steps of the kept size, so that each byte is moved few times.
  if (kept_.size() >= 2 * kOutputKept) {
    kept_.erase(0, kept_.size() - kOutputKept);
    cut_ = true;
  }
}

std::string OutputTail::take() {
  if (kept_.size() > kOutputKept) {
    kept_.erase(0, kept_.size() - kOutputKept);
    cut_ = true;
  }
  if (cut_) {
    // A line whose beginning was dropped is no line of the command's.
    const std::size_t end = kept_.find_first_of("\r\n");
    kept_.erase(0, end == std::string::npos ? kept_.size() : end + 1);
  }
  return std::move(kept_);
}

}  // namespace platform
