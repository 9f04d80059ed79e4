// File: every member over the host's calls as calls.h makes them.
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <thread>

#include "platform/calls.h"
#include "platform/fault_hooks.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform {

namespace {

using host::Access;
using host::Disposition;

// How each OpenMode opens, in the order of its values: the "own" modes never
// go through a link at the last place, and they and kReadRegular never wait
// for a FIFO's writer.
constexpr host::OpenHow kOpenHow[] = {
    {Access::kRead, Disposition::kExisting},                // kRead
    {Access::kWrite, Disposition::kExisting},               // kWrite
    {Access::kReadWrite, Disposition::kExisting},           // kReadWrite
    {Access::kReadWrite, Disposition::kTruncate},           // kCreate
    {Access::kWrite, Disposition::kTruncate},               // kCreateWriteOnly
    {Access::kAppend, Disposition::kKeep},                  // kAppend
    {Access::kReadWrite, Disposition::kNew},                // kCreateExclusive
    {Access::kReadWrite, Disposition::kKeep, true, true},   // kUpdateOwn
    {Access::kRead, Disposition::kExisting, false, true},   // kReadRegular
    {Access::kRead, Disposition::kExisting, true, true},    // kReadOwn
    {Access::kReadWrite, Disposition::kExisting, true, true},  // kReadWriteOwn
};
static_assert(std::size(kOpenHow) == static_cast<std::size_t>(OpenMode::kReadWriteOwn) + 1);

// Whether a path that resolve_path() gave names an entry. The resolve has
// already searched the directory for the name in any letter case and taken
// the spelling it found, so a plain look at the path answers for every case
// without reading the directory a second time.
bool resolved_exists(const std::string& host_path) {
  host::Facts f;
  return !host_path.empty() && host::facts(host_path, false, &f) == 0;
}

// The loop of every transfer of a File, at `at` or (when it is -1) at the
// current position: a read failure is an error, a write failure after some
// bytes the short count; a call the fault plans halved ends the loop there.
Result<std::size_t> transfer(bool reading, int fd, const std::string& path, std::int64_t at,
                             char* p, std::size_t n) {
  if (fd < 0) return failure(kBadFileNumber, path);
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t where = at < 0 ? -1 : at + static_cast<std::int64_t>(done);
    const long r = reading ? sys::read(fd, p + done, n - done, where)
                           : sys::write(fd, p + done, n - done, where);
    if (r < 0) {
      if (reading || done == 0) return status_from_errno(errno, path);
      break;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
    if (short_transfer_pending()) break;
  }
  return done;
}

Result<std::size_t> transfer_at(bool reading, int fd, const std::string& path,
                                std::uint64_t offset, char* p, std::size_t n) {
  if (fd < 0) return failure(kBadFileNumber, path);
  constexpr auto kMost = static_cast<std::uint64_t>(INT64_MAX);
  if (n > kMost || offset > kMost - n) return failure(kInvalidArgument, path);
  return transfer(reading, fd, path, static_cast<std::int64_t>(offset), p, n);
}

}  // namespace

Status open_error(int err, const std::string& path) {
  if (err == ENOENT) {
    // Reported as path not found when the directory that would hold it is missing.
    host::Facts dir;
    const std::string parent = directory_part(path);
    if (host::facts(parent.empty() ? "." : parent, true, &dir) != 0 || !dir.directory)
      err = ENOTDIR;
  }
  return status_from_errno(err, path);
}

Result<File> File::open(std::string_view dos_path, OpenMode mode) {
  std::string path = resolve_path(dos_path);
  if (path.empty()) return status_from_errno(ENOENT, path);
  const host::OpenHow how = kOpenHow[static_cast<std::size_t>(mode)];
  if (how.disposition == Disposition::kNew && resolved_exists(path))
    return status_from_errno(EEXIST, path);
  File file(sys::open(path, how), path);
  if (!file.is_open()) return open_error(errno, path);
  host::Facts f;
  const bool known = host::facts(file.fd_, &f) == 0;
  if (known && f.directory) return status_from_errno(EISDIR, path);
  // A link opened as itself is never written through.
  if (how.no_follow && known && f.link) return status_from_errno(ELOOP, path);
  // Opened without waiting, so that a FIFO cannot hold the program; only a
  // regular file is kept.
  if (how.no_wait && (!known || !f.regular)) return status_from_errno(EACCES, path);
  // Another name of the file may lie anywhere: what we write through ours
  // would change a file that is not ours alone.
  if (how.no_follow && f.links > 1) return status_from_errno(EMLINK, path);
  return file;
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) host::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) host::close(fd_);
}

Result<std::size_t> File::read(void* buf, std::size_t n) {
  return transfer(true, fd_, path_, -1, static_cast<char*>(buf), n);
}

Result<std::size_t> File::write(const void* buf, std::size_t n) {
  return transfer(false, fd_, path_, -1, static_cast<char*>(const_cast<void*>(buf)), n);
}

Result<std::size_t> File::read_at(std::uint64_t offset, void* buf, std::size_t n) {
  return transfer_at(true, fd_, path_, offset, static_cast<char*>(buf), n);
}

Result<std::size_t> File::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
  return transfer_at(false, fd_, path_, offset, static_cast<char*>(const_cast<void*>(buf)), n);
}

Status File::write_whole(const void* buf, std::size_t n) {
  auto written = write(buf, n);
  if (!written) return written.status();
  if (*written != n) return failure(kDiskFull, path_);
  return {};
}

Status File::seek(std::uint64_t offset) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return failure(kInvalidArgument, path_);
  if (sys::seek(fd_, static_cast<std::int64_t>(offset), host::Whence::kStart) < 0)
    return status_from_errno(errno, path_);
  return {};
}

Result<std::uint64_t> File::seek_end() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  const std::int64_t r = sys::seek(fd_, 0, host::Whence::kEnd);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> File::tell() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  const std::int64_t r = sys::tell(fd_);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<FileFacts> File::facts() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  host::Facts f;
  if (host::facts(fd_, &f) != 0) return status_from_errno(errno, path_);
  return static_cast<FileFacts>(f);
}

Result<std::uint64_t> File::size() {
  auto f = facts();
  if (!f) return f.status();
  return f->size;
}

Result<FileId> File::id() {
  auto f = facts();
  if (!f) return f.status();
  return f->id;
}

Status File::take_owner(const Owner& owner) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  const Owner me = host::running_user();
  if (!me.known || me.user != 0 || !owner.known) return {};
  if (sys::set_owner(fd_, owner.user, owner.group) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::truncate(std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys::truncate(fd_, length) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::sync() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys::sync(fd_) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::sync_data() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys::sync_data(fd_) != 0) return status_from_errno(errno, path_);
  return {};
}

namespace {
LockWait plain_wait(std::chrono::seconds wait) {
  return {std::chrono::duration_cast<std::chrono::milliseconds>(wait), wait, nullptr, false};
}
}  // namespace

Status File::lock(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w = plain_wait(wait);
  return wait_for_lock(true, offset, length, w);
}

Status File::lock(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(true, offset, length, wait);
}

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w = plain_wait(wait);
  return wait_for_lock(false, offset, length, w);
}

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(false, offset, length, wait);
}

Status File::wait_for_lock(bool exclusive, std::uint64_t offset, std::uint64_t length,
                           LockWait& wait) {
  using std::chrono::milliseconds;
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  const auto start = std::chrono::steady_clock::now();
  auto pause = milliseconds(1);
  for (;;) {
    const int r = sys::lock(fd_, exclusive, offset, length);
    const int err = errno;
    const auto waited =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    if (r == 0 || (err != EAGAIN && err != EACCES) || waited >= wait.left) {
      wait.left = waited >= wait.left ? milliseconds(0) : wait.left - waited;
      if (r == 0) return {};
      return status_from_errno(err, path_);
    }
    if (!wait.noticed && waited >= wait.notice_after && wait.notice != nullptr) {
      wait.noticed = true;
      wait.notice();
    }
    std::this_thread::sleep_for(std::min(pause, wait.left - waited));
    pause = std::min(pause * 2, milliseconds(50));
  }
}

Status File::unlock(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys::unlock(fd_, offset, length) != 0) return status_from_errno(errno, path_);
  return {};
}

Result<File> File::create_unique(std::string_view dos_dir, std::string_view prefix,
                                 std::string_view suffix) {
  std::string dir(dos_dir);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  Status last;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto file = open(dir + unique_name(prefix, suffix), OpenMode::kCreateExclusive);
    if (file || file.status().sys != EEXIST) return file;
    last = file.status();
  }
  return last;
}

Result<File> File::create_unique(const DirListing& listing, std::string_view prefix,
                                 std::string_view suffix) {
  Status last = status_from_errno(EEXIST, listing.dir);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = unique_name(prefix, suffix);
    if (listing.find(name) != nullptr) continue;
    const std::string path = join_path(listing.dir, name);
    File file(sys::open(path, {Access::kReadWrite, Disposition::kNew}), path);
    if (file.is_open()) return file;
    if (errno != EEXIST) return open_error(errno, path);
    last = status_from_errno(EEXIST, path);
  }
  return last;
}

bool File::named_by(std::string_view dos_path) const {
  host::Facts mine, named;
  return fd_ >= 0 && host::facts(fd_, &mine) == 0 &&
         host::facts(resolve_path(dos_path), false, &named) == 0 && mine.id == named.id;
}

Status File::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (host::close(fd) != 0) return status_from_errno(errno, path_);
  return {};
}

}  // namespace platform
