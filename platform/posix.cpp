// The POSIX implementation of the platform layer: files, directories, locks,
// the command interpreter and the clock. Every host call that a test may make
// fail passes through the sys_* wrappers below.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/fault_hooks.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/recording.h"
#include "platform/shared.h"

namespace platform {

namespace {

using faults::Kind;

// ---- host calls, with the fault hooks --------------------------------------
//
// Every host call that changes the disk, and every call of a kind a test may
// make fail, is made in exactly one sys_* wrapper below: a hook added there
// sees them all.

// Repeats a host call that a signal interrupted.
template <class Call>
auto retry_interrupted(Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// True (with errno set) when the plans make this call of `kind` fail.
bool refused(Kind kind) {
  if (int e = fault_error(kind)) {
    errno = e;
    return true;
  }
  return false;
}

int sys_open(const std::string& path, int flags, mode_t mode) {
  if (refused(Kind::kOpen)) return -1;
  return record::opened(path, flags, retry_interrupted([&] {
                          return ::open(path.c_str(), flags | O_CLOEXEC, mode);
                        }));
}

// One read or write call (pread or pwrite at `at` unless it is -1); the hook
// may fail it or halve it.
ssize_t sys_transfer(Kind kind, int fd, void* buf, std::size_t n, off_t at) {
  bool halve = false;
  if (int e = fault_error(kind, &halve)) {
    errno = e;
    return -1;
  }
  if (halve) n = n / 2;
  ssize_t r = retry_interrupted([&] {
    if (at < 0) return kind == Kind::kRead ? ::read(fd, buf, n) : ::write(fd, buf, n);
    return kind == Kind::kRead ? ::pread(fd, buf, n, at) : ::pwrite(fd, buf, n, at);
  });
  if (halve && r >= 0) mark_short_transfer();
  if (kind != Kind::kWrite) return r;
  return at < 0 ? record::wrote(fd, buf, r) : record::wrote_at(fd, buf, r, at);
}

off_t sys_lseek(int fd, off_t off, int whence) {
  if (refused(Kind::kSeek)) return -1;
  return ::lseek(fd, off, whence);
}

off_t sys_tell(int fd) {
  if (refused(Kind::kTell)) return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

int sys_truncate(int fd, off_t length) {
  if (refused(Kind::kTruncate)) return -1;
  return record::truncated(fd, length, retry_interrupted([&] { return ::ftruncate(fd, length); }));
}

int sys_rename(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  return record::renamed(from, to, ::rename(from.c_str(), to.c_str()));
}

int sys_link(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  return record::linked(from, to, ::link(from.c_str(), to.c_str()));
}

int sys_rename_noreplace(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  return record::renamed(
      from, to, ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

int sys_fsync(int fd) {
  if (refused(Kind::kSync)) return -1;
  return record::synced(fd, retry_interrupted([&] { return ::fsync(fd); }));
}

int sys_fdatasync(int fd) {
  if (refused(Kind::kSync)) return -1;
  return record::synced(fd, retry_interrupted([&] { return ::fdatasync(fd); }));
}

// Forces a directory's entries to disk. Some file systems cannot force a
// directory (EINVAL, EBADF); their renames are in order anyway.
Status sys_sync_directory(const std::string& host_dir) {
  const char* dir = host_dir.empty() ? "." : host_dir.c_str();
  int dfd = retry_interrupted([&] { return ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (dfd < 0) return status_from_errno(errno, host_dir);
  int r = sys_fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (r != 0 && err != EINVAL && err != EBADF) return status_from_errno(err, host_dir);
  return {};
}

int sys_unlink(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  return record::unlinked(path, ::unlink(path.c_str()));
}

// Removes the entry `name` of the open directory `dfd` (a link itself, never
// what it names).
int sys_unlinkat(int dfd, const char* name) {
  if (refused(Kind::kRemove)) return -1;
  return record::unlinked_at(dfd, name, ::unlinkat(dfd, name, 0));
}

int sys_rmdir(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  return record::removed_directory(path, ::rmdir(path.c_str()));
}

// A directory is made like a file is created: the open plans cover it.
int sys_mkdir(const std::string& path, mode_t mode) {
  if (refused(Kind::kOpen)) return -1;
  return record::made_directory(path, ::mkdir(path.c_str(), mode));
}

int sys_fchmod(int fd, mode_t mode) {
  if (refused(Kind::kChmod)) return -1;
  return record::changed_mode(fd, mode, ::fchmod(fd, mode));
}

int sys_fchown(int fd, uid_t uid, gid_t gid) {
  if (refused(Kind::kChown)) return -1;
  return ::fchown(fd, uid, gid);
}

int sys_region(Kind kind, int fd, int type, std::uint64_t off, std::uint64_t len) {
  if (refused(kind)) return -1;
  struct flock fl {};
  fl.l_type = static_cast<short>(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(off);
  fl.l_len = static_cast<off_t>(len);
  fl.l_pid = 0;
  return retry_interrupted([&] { return ::fcntl(fd, F_OFD_SETLK, &fl); });
}

int sys_lock(int fd, int type, std::uint64_t off, std::uint64_t len) {
  return sys_region(Kind::kLock, fd, type, off, len);
}

int sys_unlock(int fd, std::uint64_t off, std::uint64_t len) {
  return sys_region(Kind::kUnlock, fd, F_UNLCK, off, len);
}

// Every read of a directory's names starts here.
DIR* sys_opendir(const std::string& dir) {
  if (refused(Kind::kList)) return nullptr;
  return ::opendir(dir.empty() ? "." : dir.c_str());
}

// ---- case-insensitive names ------------------------------------------------

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A name with this many ASCII letters or fewer (a message number's name has
// three) is looked for in its other letter cases one spelling at a time: a
// few looks cost less than one reading of a large directory.
constexpr int kMostProbedLetters = 4;

// The first spelling of `name` in byte order, other than `name` itself, that
// names an entry of `dir`; empty when none does.
std::string probe_spellings(const std::string& dir, const std::string& name,
                            const std::vector<std::size_t>& letters) {
  const std::size_t k = letters.size();
  // Upper case sorts before lower case, and the first letter counts most: the
  // spellings in byte order are the masks counted up, upper case for a 0 bit.
  for (unsigned mask = 0; mask < (1u << k); ++mask) {
    std::string spelling = name;
    for (std::size_t i = 0; i < k; ++i) {
      const char c = name[letters[i]];
      const bool lower = (mask >> (k - 1 - i)) & 1u;
      spelling[letters[i]] = static_cast<char>(lower ? (c | 0x20) : (c & ~0x20));
    }
    if (spelling == name) continue;
    struct stat st;
    if (::lstat(join(dir, spelling).c_str(), &st) == 0) return spelling;
  }
  return {};
}

// The entry of `dir` that matches `name` without regard to case, preferring an
// exact match, then the first in byte order; empty when there is none.
std::string match_entry(const std::string& dir, const std::string& name) {
  std::string full = join(dir, name);
  struct stat st;
  if (::lstat(full.c_str(), &st) == 0) return name;
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (((name[i] | 0x20) >= 'a') && ((name[i] | 0x20) <= 'z')) letters.push_back(i);
  if (letters.size() <= kMostProbedLetters) return probe_spellings(dir, name, letters);
  DIR* d = sys_opendir(dir);
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    std::string_view candidate(e->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (equal_nocase(candidate, name) && (best.empty() || candidate < best))
      best = std::string(candidate);
  }
  ::closedir(d);
  return best;
}

bool stat_path(const std::string& path, struct stat* st) {
  return ::stat(path.empty() ? "." : path.c_str(), st) == 0;
}

// Whether the directory that would hold `host_path` exists.
bool parent_exists(const std::string& host_path) {
  std::string dir = directory_part(host_path);
  struct stat st;
  return stat_path(dir, &st) && S_ISDIR(st.st_mode);
}

Status open_error(int err, const std::string& path) {
  if (err == ENOENT && !parent_exists(path)) err = ENOTDIR;  // reported as path not found
  return status_from_errno(err, path);
}

// Whether a name exists in the directory in any letter case.
bool exists_any_case(const std::string& host_path) {
  std::string dir = directory_part(host_path);
  return !match_entry(dir, name_part(host_path)).empty();
}

// Whether a path that resolve_path() gave names an entry. The resolve has
// already searched the directory for the name in any letter case and taken
// the spelling it found, so a plain look at the path answers for every case
// without reading the directory a second time.
bool resolved_exists(const std::string& host_path) {
  struct stat st;
  return !host_path.empty() && ::lstat(host_path.c_str(), &st) == 0;
}

FileFacts facts_of(const struct stat& st) {
  FileFacts facts;
  facts.exists = true;
  facts.regular = S_ISREG(st.st_mode);
  facts.link = S_ISLNK(st.st_mode);
  facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.links = static_cast<std::uint64_t>(st.st_nlink);
  facts.owner = {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid)};
  facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return facts;
}

}  // namespace

long host_transfer(Kind kind, int fd, void* buf, std::size_t n, std::int64_t at) {
  return sys_transfer(kind, fd, buf, n, static_cast<off_t>(at));
}

int host_unlink(const std::string& host_path) {
  return sys_unlink(host_path);
}

int host_process_id() {
  return static_cast<int>(::getpid());
}

// ---- paths ------------------------------------------------------------------

std::string resolve_path(std::string_view dos) {
  std::string host = dos_to_host(dos);
  if (host.empty()) return host;
  std::string cur = host[0] == '/' ? "/" : "";
  bool exists = true;  // nothing below a missing component can exist
  std::size_t i = 0;
  while (i < host.size()) {
    std::size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    std::string comp = host.substr(i, j - i);
    i = j + 1;
    if (comp.empty()) continue;
    std::string name = comp;
    if (exists && comp != "." && comp != "..") {
      std::string found = match_entry(cur, comp);
      if (found.empty())
        exists = false;
      else
        name = found;
    }
    cur = join(cur, name);
  }
  if (host.back() == '/' && cur.back() != '/') cur += '/';
  return cur;
}

// ---- File -------------------------------------------------------------------

Result<File> File::open(std::string_view dos_path, OpenMode mode) {
  std::string path = resolve_path(dos_path);
  if (path.empty()) return status_from_errno(ENOENT, path);
  int flags = 0;
  switch (mode) {
    case OpenMode::kRead:
      flags = O_RDONLY;
      break;
    case OpenMode::kWrite:
      flags = O_WRONLY;
      break;
    case OpenMode::kReadWrite:
      flags = O_RDWR;
      break;
    case OpenMode::kCreate:
      flags = O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kCreateWriteOnly:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case OpenMode::kAppend:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    case OpenMode::kCreateExclusive:
      flags = O_RDWR | O_CREAT | O_EXCL;
      if (resolved_exists(path)) return status_from_errno(EEXIST, path);
      break;
    case OpenMode::kUpdateOwn:
      flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
      break;
    case OpenMode::kReadRegular:
      flags = O_RDONLY | O_NONBLOCK;
      break;
    case OpenMode::kReadOwn:
      flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
      break;
    case OpenMode::kReadWriteOwn:
      flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
      break;
  }
  int fd = sys_open(path, flags, 0666);
  if (fd < 0) return open_error(errno, path);
  struct stat st;
  const bool statted = ::fstat(fd, &st) == 0;
  if (statted && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return status_from_errno(EISDIR, path);
  }
  if (flags & O_NONBLOCK) {
    // Opened without waiting, so that a FIFO cannot hold the program; only a
    // regular file is kept, and it is used with ordinary blocking calls (no
    // mode here sets another status flag, so none is asked for).
    if (!statted || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return status_from_errno(EACCES, path);
    }
  }
  if ((flags & O_NOFOLLOW) && st.st_nlink > 1) {
    // Another name of the file may lie anywhere: what we write through ours
    // would change a file that is not ours alone.
    ::close(fd);
    return status_from_errno(EMLINK, path);
  }
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::seek(std::uint64_t offset) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return failure(kInvalidArgument, path_);
  if (sys_lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return status_from_errno(errno, path_);
  return {};
}

Result<std::uint64_t> File::seek_end() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  off_t r = sys_lseek(fd_, 0, SEEK_END);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> File::tell() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  off_t r = sys_tell(fd_);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<FileFacts> File::facts() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return status_from_errno(errno, path_);
  return facts_of(st);
}

Status File::take_owner(const Owner& owner) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (::geteuid() != 0 || !owner.known) return {};
  if (sys_fchown(fd_, static_cast<uid_t>(owner.user), static_cast<gid_t>(owner.group)) != 0)
    return status_from_errno(errno, path_);
  return {};
}

Result<std::uint64_t> File::size() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<FileId> File::id() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return status_from_errno(errno, path_);
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Status File::truncate(std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_truncate(fd_, static_cast<off_t>(length)) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::sync() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_fsync(fd_) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::sync_data() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_fdatasync(fd_) != 0) return status_from_errno(errno, path_);
  return {};
}

Status File::lock(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w{std::chrono::duration_cast<std::chrono::milliseconds>(wait), wait, nullptr, false};
  return wait_for_lock(F_WRLCK, offset, length, w);
}

Status File::lock(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(F_WRLCK, offset, length, wait);
}

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(F_RDLCK, offset, length, wait);
}

Status File::wait_for_lock(int type, std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  using std::chrono::milliseconds;
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  const auto start = std::chrono::steady_clock::now();
  auto pause = milliseconds(1);
  for (;;) {
    const int r = sys_lock(fd_, type, offset, length);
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

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w{std::chrono::duration_cast<std::chrono::milliseconds>(wait), wait, nullptr, false};
  return wait_for_lock(F_RDLCK, offset, length, w);
}

Status File::unlock(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_unlock(fd_, offset, length) != 0) return status_from_errno(errno, path_);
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
    const std::string path = join(listing.dir, name);
    int fd = sys_open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) return File(fd, path);
    if (errno != EEXIST) return open_error(errno, path);
    last = status_from_errno(EEXIST, path);
  }
  return last;
}

bool File::named_by(std::string_view dos_path) const {
  struct stat mine, named;
  std::string path = resolve_path(dos_path);
  return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

Status File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return status_from_errno(errno, path_);
  return {};
}

// ---- directories and whole files --------------------------------------------

bool is_normal_file(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  return !path.empty() && stat_path(path, &st) && S_ISREG(st.st_mode);
}

bool is_directory(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  return !path.empty() && stat_path(path, &st) && S_ISDIR(st.st_mode);
}

bool entry_exists(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  return !path.empty() && stat_path(path, &st);
}

std::vector<DirEntry> find_files(std::string_view dos_dir, std::string_view pattern) {
  std::vector<DirEntry> out;
  auto listed = list_directory(
      dos_dir, [&](const std::string& name) { return wildcard_match(pattern, name); });
  if (!listed) return out;
  for (ListedEntry& e : listed->entries)
    if (e.normal && wildcard_match(pattern, e.name)) out.push_back({std::move(e.name), e.size});
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

namespace {

// Whether an entry is a normal file, from its type in the directory where
// the file system records one; only a link, or a type not recorded, is
// looked at. `st` is filled when it was.
bool normal_entry(DIR* d, const dirent* e, struct stat* st, bool* looked) {
  *looked = false;
  switch (e->d_type) {
    case DT_REG:
      return true;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return false;
  }
  *looked = true;
  return ::fstatat(::dirfd(d), e->d_name, st, 0) == 0 && S_ISREG(st->st_mode);
}

}  // namespace

Result<DirListing> list_directory(std::string_view dos_dir, const WantsSize& wants_size) {
  DirListing listing;
  listing.dir = resolve_path(dos_dir);
  while (listing.dir.size() > 1 && listing.dir.back() == '/') listing.dir.pop_back();
  DIR* d = sys_opendir(listing.dir);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR) return listing;
    return status_from_errno(errno, listing.dir);
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    ListedEntry entry{std::string(name)};
    struct stat st;
    bool looked = false;
    entry.normal = normal_entry(d, e, &st, &looked);
    // Relative to the open directory: no path walk per entry.
    if (entry.normal && wants_size && wants_size(entry.name)) {
      if (!looked && ::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;  // gone since
      entry.normal = S_ISREG(st.st_mode);
      if (entry.normal) entry.size = static_cast<std::uint64_t>(st.st_size);
    }
    listing.entries.push_back(std::move(entry));
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return status_from_errno(err, listing.dir);
  return listing;
}

Status make_directory(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (sys_mkdir(path, 0777) != 0) return open_error(errno, path);
  return {};
}

Status remove_file(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return status_from_errno(EISDIR, path);
  if (sys_unlink(path) != 0) return open_error(errno, path);
  return {};
}

Status rename_file(std::string_view from, std::string_view to) {
  std::string src = resolve_path(from), dst = resolve_path(to);
  if (sys_rename(src, dst) != 0) return open_error(errno, dst);
  return {};
}

namespace {
// A file system without the step answers one of these rather than EEXIST.
bool step_unsupported(int err) {
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EXDEV;
}
}  // namespace

Status rename_exclusive(std::string_view from, std::string_view to) {
  std::string src = resolve_path(from), dst = resolve_path(to);
  if (resolved_exists(dst)) return status_from_errno(EEXIST, dst);
  if (sys_link(src, dst) == 0) {
    (void)sys_unlink(src);
    return sys_sync_directory(directory_part(dst));
  }
  if (!step_unsupported(errno)) return open_error(errno, dst);
  if (sys_rename_noreplace(src, dst) == 0) return sys_sync_directory(directory_part(dst));
  if (step_unsupported(errno)) return status_from_errno(ENOTSUP, dst);
  return open_error(errno, dst);
}

std::string link_target(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  // A chain longer than the host allows ends where it stands: open() fails there.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) break;
    std::string named(buf.data(), static_cast<std::size_t>(n));
    if (named[0] != '/') {
      std::string dir = directory_part(path);
      named = dir.empty() ? named : join(dir, named);
    }
    path = named;
  }
  return path;
}

FileFacts file_facts(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return facts_of(st);
}

FileFacts entry_facts(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return {};
  return facts_of(st);
}

Owner running_user() {
  return {true, static_cast<std::uint32_t>(::geteuid()), static_cast<std::uint32_t>(::getegid())};
}

std::string user_name(std::uint32_t user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(static_cast<uid_t>(user), &entry, buf.data(), buf.size(), &found) == 0 &&
      found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0')
    return found->pw_name;
  return std::to_string(user);
}

bool directory_takes_new_files(std::string_view dos_dir) {
  std::string path = dos_dir.empty() ? std::string(".") : resolve_path(dos_dir);
  return !path.empty() && ::access(path.c_str(), W_OK | X_OK) == 0;
}

Status sync_directory(std::string_view dos_dir) {
  return sys_sync_directory(resolve_path(dos_dir));
}

namespace {

std::string temporary_name(const std::string& target, int n) {
  std::string dir = directory_part(target);
  std::string name =
      "." + name_part(target) + "." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
  return dir.empty() ? name : join(dir, name);
}

}  // namespace

Result<Replacement> Replacement::begin(std::string_view dos_path, LinkPolicy links,
                                       const Owner& new_owner) {
  Replacement r;
  r.target_ = links == LinkPolicy::kReplaceTarget ? link_target(dos_path) : resolve_path(dos_path);
  if (r.target_.empty()) return status_from_errno(ENOENT, r.target_);
  struct stat old {};
  // The old file's bits and owner are those of the file the name leads to.
  bool had_old = ::stat(r.target_.c_str(), &old) == 0;
  mode_t create_mode = had_old ? (old.st_mode & 0666) : 0666;
  int fd = -1;
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    std::string temp = temporary_name(r.target_, n);
    // A name that exists in any case is someone's: never reused.
    if (exists_any_case(temp)) continue;
    fd = sys_open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, create_mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return open_error(errno, temp);
    }
    r.temp_ = temp;
  }
  if (fd < 0) return status_from_errno(EEXIST, r.target_);
  r.file_ = File(fd, r.temp_);
  auto fail = [&](int err) {
    Status s = status_from_errno(err, r.temp_);
    r.abandon();
    return s;
  };
  if (had_old) {
    r.mode_ = static_cast<int>(old.st_mode & 07777);
    if (::geteuid() == 0 && sys_fchown(fd, old.st_uid, old.st_gid) != 0) return fail(errno);
    // The old file's exact bits (the umask may have narrowed them at creation).
    if (sys_fchmod(fd, static_cast<mode_t>(r.mode_)) != 0) return fail(errno);
  } else if (Status s = r.file_.take_owner(new_owner); !s.ok()) {
    r.abandon();
    return s;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno);
  r.id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return r;
}

void Replacement::abandon() {
  if (temp_.empty()) return;
  file_.close();
  (void)sys_unlink(temp_);
  temp_.clear();
}

Status Replacement::commit() {
  if (!active()) return failure(kBadFileNumber, temp_);
  auto fail = [&](Status s) {
    abandon();
    return s;
  };
  if (Status s = file_.sync(); !s.ok()) return fail(s);
  if (Status s = file_.close(); !s.ok()) return fail(s);
  if (sys_rename(temp_, target_) != 0) return fail(status_from_errno(errno, target_));
  temp_.clear();
  // Make the rename itself durable.
  return sync_directory(directory_part(target_));
}

Leftovers remove_temporaries(std::string_view host_dir, std::string_view name) {
  std::string dir(host_dir);
  Leftovers out;
  DIR* d = sys_opendir(dir);
  if (!d) return out;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    if (!is_temporary_of(e->d_name, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Another user's file of such a name is not one our runs left.
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      doomed.emplace_back(e->d_name);
    else
      out.left.push_back(dir.empty() ? e->d_name : join(dir, e->d_name));
  }
  ::closedir(d);
  for (const std::string& entry : doomed)
    if (sys_unlink(dir.empty() ? entry : join(dir, entry)) == 0) ++out.removed;
  std::sort(out.left.begin(), out.left.end());
  return out;
}

Result<RunLock> RunLock::take(std::string_view host_path, const Owner& new_owner) {
  std::string path = resolve_path(host_path);
  int fd = -1;
  bool made = false;
  // Made by exclusive creation when missing; a name that appears between the
  // two opens is opened as it stands. O_NOFOLLOW: a link is never the lock.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = sys_open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd >= 0 || errno != ENOENT) break;
    fd = sys_open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    made = fd >= 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return open_error(errno == ELOOP ? EACCES : errno, path);
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return status_from_errno(errno, path);
  if (!S_ISREG(st.st_mode)) return status_from_errno(EACCES, path);
  // A lock file with another name is a file that name may lead others to
  // use for something else: it is not ours.
  if (st.st_nlink > 1) return status_from_errno(EMLINK, path);
  if (made) {
    if (Status s = file.take_owner(new_owner); !s.ok()) return s;
  }
  if (sys_lock(fd, F_WRLCK, 0, 0) != 0) return status_from_errno(errno, path);
  return RunLock(std::move(file));
}

std::string current_directory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string self_executable() {
  std::vector<char> buf(4096);
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string link_to(std::string_view host_dir, std::string_view host_file) {
  std::string dir(host_dir.empty() ? "." : host_dir);
  struct stat want;
  if (::stat(std::string(host_file).c_str(), &want) != 0) return {};
  DIR* d = sys_opendir(dir);
  if (!d) return {};
  std::string best;
  while (dirent* e = ::readdir(d)) {
    struct stat link, named;
    if (::fstatat(::dirfd(d), e->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode) || ::fstatat(::dirfd(d), e->d_name, &named, 0) != 0)
      continue;
    if (named.st_dev == want.st_dev && named.st_ino == want.st_ino &&
        (best.empty() || std::string_view(e->d_name) < best))
      best = e->d_name;
  }
  ::closedir(d);
  return best.empty() ? best : join(std::string(host_dir), best);
}

bool same_file(std::string_view dos_a, std::string_view dos_b) {
  const std::string a = resolve_path(dos_a), b = resolve_path(dos_b);
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  struct stat sa, sb;
  if (!stat_path(a, &sa) || !stat_path(b, &sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool in_current_directory(std::string_view program) {
  struct stat here, there;
  return !program.empty() && stat_path(directory_part(program), &there) &&
         stat_path(current_directory(), &here) && here.st_dev == there.st_dev &&
         here.st_ino == there.st_ino;
}

// ---- files and directories that belong to one run ---------------------------

namespace {

std::string own_name(std::string_view prefix, unsigned serial, std::string_view tail) {
  return std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(serial) +
         std::string(tail);
}

bool owned_by_me(const struct stat& st) {
  return st.st_uid == ::geteuid();
}

}  // namespace

Result<std::string> make_private_directory(std::string_view dos_dir, std::string_view prefix) {
  std::string dir = resolve_path(dos_dir);
  for (unsigned serial = 1;; ++serial) {
    std::string path = join(dir, own_name(prefix, serial, ""));
    if (exists_any_case(path)) continue;
    if (sys_mkdir(path, 0700) == 0) return path;
    if (errno != EEXIST) return open_error(errno, path);
  }
}

Status remove_private_directory(std::string_view host_path) {
  std::string path(host_path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT ? Status{} : status_from_errno(errno, path);
  if (!S_ISDIR(st.st_mode) || !owned_by_me(st)) return status_from_errno(EACCES, path);
  int dfd = retry_interrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (dfd < 0) return status_from_errno(errno, path);
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return status_from_errno(errno, path);
  }
  // unlinkat removes a link itself, never what it names.
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    (void)sys_unlinkat(dfd, e->d_name);
  }
  ::closedir(d);
  if (sys_rmdir(path) != 0) return status_from_errno(errno, path);
  return {};
}

std::vector<std::string> own_entries(std::string_view dos_dir, std::string_view prefix,
                                     bool directories) {
  std::vector<std::string> out;
  std::string dir = resolve_path(dos_dir);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  DIR* d = sys_opendir(dir);
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name.substr(0, prefix.size()) != prefix || name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !owned_by_me(st))
      continue;
    if (directories ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))
      out.push_back(join(dir, std::string(name)));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Gives a new file the owner and group of the file it is to replace, as far
// as this user may: root gives both; another user owns the new file, so only
// the old file's own user can, and he keeps the group where he belongs to it.
bool keep_owner(int fd, const struct stat& old) {
  if (::geteuid() == 0) return sys_fchown(fd, old.st_uid, old.st_gid) == 0;
  if (old.st_uid != ::geteuid()) return false;
  struct stat now;
  if (::fstat(fd, &now) != 0) return false;
  return now.st_gid == old.st_gid || sys_fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
}

}  // namespace

Result<StagedFile> StagedFile::create(std::string_view dos_path, std::string_view prefix,
                                      const Owner& new_owner) {
  std::string target = resolve_path(dos_path);
  if (target.empty()) return status_from_errno(ENOENT, target);
  struct stat old;
  const bool had_old = ::stat(target.c_str(), &old) == 0;
  if (had_old) {
    // What an open for writing would refuse is refused here too, so that a
    // rename never replaces a file its owner keeps read-only.
    if (S_ISDIR(old.st_mode)) return status_from_errno(EISDIR, target);
    if (::access(target.c_str(), W_OK) != 0) return status_from_errno(errno, target);
    // A link is kept: the file it names is the one replaced.
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  std::string dir = directory_part(target);
  for (unsigned serial = 1;; ++serial) {
    std::string temp = join(dir, own_name(prefix, serial, "-" + name_part(target)));
    if (exists_any_case(temp)) continue;
    // O_EXCL also refuses a link in the name's place.
    int fd = sys_open(temp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      // A folder where this user may write the old file but make none.
      if (had_old && (errno == EACCES || errno == EPERM))
        return in_place(target, Way::kInPlaceNoNewFile);
      return open_error(errno, temp);
    }
    StagedFile staged;
    staged.file_ = File(fd, temp);
    staged.temp_ = temp;
    staged.target_ = target;
    if (!had_old) {
      if (Status s = staged.file_.take_owner(new_owner); !s.ok()) return s;
    } else if (!keep_owner(fd, old)) {
      staged = StagedFile();  // removes the new file
      return in_place(target, Way::kInPlaceOwnerNotKept);
    }
    return staged;
  }
}

Status StagedFile::rename_into_place(File& file) {
  if (Status s = file.sync(); !s.ok()) return s;
  // The name as found now, so that a file of another letter case is replaced.
  std::string target = resolve_path(target_);
  struct stat old;
  mode_t mode;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // After the owner: a change of owner clears the set-id bits.
  if (sys_fchmod(file.fd_, mode) != 0) return status_from_errno(errno, temp_);
  if (Status s = file.close(); !s.ok()) return s;
  if (sys_rename(temp_, target) != 0) return status_from_errno(errno, target);
  temp_.clear();
  // Make the rename itself durable.
  if (!sync_directory_) return {};
  return sys_sync_directory(directory_part(target));
}

// ---- command interpreter ----------------------------------------------------

namespace {

// The command with "> nul" (any case, any blanks) replaced by `to`.
std::string nul_mapped(std::string_view dos_command, std::string_view to) {
  std::string cmd(dos_command);
  std::string out;
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    if (cmd[i] == '>') {
      std::size_t j = i + 1;
      while (j < cmd.size() && cmd[j] == ' ') ++j;
      if (j + 3 <= cmd.size() && equal_nocase(std::string_view(cmd).substr(j, 3), "nul") &&
          (j + 3 == cmd.size() || cmd[j + 3] == ' ')) {
        out += to;
        i = j + 2;
        continue;
      }
    }
    out += cmd[i];
  }
  return out;
}

std::string null_device_mapped(std::string_view dos_command) {
  return nul_mapped(dos_command, "> /dev/null");
}

}  // namespace

std::string host_command(std::string_view dos_command) {
  std::string out = null_device_mapped(dos_command);
  // As on DOS, the program is looked for in the current directory first.
  std::size_t start = out.find_first_not_of(' ');
  if (start == std::string::npos) return out;
  std::size_t end = out.find(' ', start);
  std::string program =
      out.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (program.find('/') == std::string::npos && program.find('\\') == std::string::npos) {
    std::string local = match_entry("", program);
    struct stat st;
    if (!local.empty() && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(local.c_str(), X_OK) == 0)
      out.replace(start, program.size(), "./" + local);
  }
  return out;
}

namespace {

// Reads the pipe `fd` to its end, keeping the end of what comes.
std::string read_to_end(int fd) {
  OutputTail tail;
  char buf[4096];
  while (true) {
    const ssize_t n = retry_interrupted([&] { return ::read(fd, buf, sizeof buf); });
    if (n <= 0) break;
    tail.add(buf, static_cast<std::size_t>(n));
  }
  return tail.take();
}

// Runs `cmd` with /bin/sh -c, in `dir` when given, with `program` as the
// shell's $0 when given, and waits for it; with `read_output`, its standard
// output comes back through a pipe.
Result<CommandOutput> run_shell(const std::string& cmd, const std::string& dir,
                                const std::string& program, bool read_output) {
  // What we printed comes before what the command prints, also into a file
  // (cron's log), where standard output is not flushed at each line.
  std::fflush(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (read_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return status_from_errno(errno, "/bin/sh");
  pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    if (read_output) {
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
    }
    return status_from_errno(e, "/bin/sh");
  }
  if (pid == 0) {
    forget_plans_for_child();
    // A program that ignores SIGPIPE for itself (hangstat) must not hand that
    // on: the command expects a write to a closed pipe to end it.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (read_output && ::dup2(pipe_fds[1], STDOUT_FILENO) < 0) ::_exit(127);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), program.empty() ? "sh" : program.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  CommandOutput result;
  if (read_output) {
    ::close(pipe_fds[1]);
    result.output = read_to_end(pipe_fds[0]);
    ::close(pipe_fds[0]);
  }
  int status = 0;
  if (retry_interrupted([&] { return ::waitpid(pid, &status, 0); }) < 0)
    return status_from_errno(errno, "/bin/sh");
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else
    result.status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
}

Result<int> status_only(const Result<CommandOutput>& ran) {
  if (!ran.ok()) return ran.status();
  return ran->status;
}

// The command with its first word replaced by the shell's $0.
Result<std::string> with_program_as_arg0(std::string_view dos_command) {
  std::string cmd(dos_command);
  std::size_t start = cmd.find_first_not_of(' ');
  if (start == std::string::npos) return failure(kInvalidArgument, "/bin/sh");
  std::size_t end = cmd.find(' ', start);
  cmd.replace(start, (end == std::string::npos ? cmd.size() : end) - start, "\"$0\"");
  return cmd;
}

}  // namespace

Result<int> run_command(std::string_view dos_command) {
  return status_only(run_shell(host_command(dos_command), {}, {}, false));
}

std::string program_in(std::string_view host_dir, std::string_view name, bool trusted_only) {
  std::string dir(host_dir);
  std::string found = match_entry(dir, std::string(name));
  if (found.empty()) return {};
  std::string path = join(dir, found);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
    return {};
  if (trusted_only && ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & 022) != 0))
    return {};
  return path;
}

std::string program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    // An empty entry is the current directory, as the shell reads it.
    std::string candidate = join(dir.empty() ? "." : dir, std::string(name));
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate[0] == '/' ? candidate : join(current_directory(), candidate);
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  return path == nullptr ? std::string() : std::string(path);
}

Result<int> run_command_at(std::string_view dos_command, std::string_view host_dir,
                           std::string_view program) {
  auto cmd = with_program_as_arg0(dos_command);
  if (!cmd.ok()) return cmd.status();
  return status_only(
      run_shell(null_device_mapped(*cmd), std::string(host_dir), std::string(program), false));
}

Result<CommandOutput> run_command_read(std::string_view dos_command, std::string_view host_dir,
                                       std::string_view program) {
  auto cmd = with_program_as_arg0(dos_command);
  if (!cmd.ok()) return cmd.status();
  // The pipe takes the place of the null device.
  return run_shell(nul_mapped(*cmd, ""), std::string(host_dir), std::string(program), true);
}

// ---- clock -------------------------------------------------------------------

LocalTime local_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

}  // namespace platform

namespace platform {

namespace {

// The character set the C library takes from LC_ALL, LC_CTYPE and LANG, the
// only use of them: the program's own locale stays "C", so that no letter
// of a name or a command word is judged by the sysop's language.
bool locale_reads_utf8() {
  locale_t chosen = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (chosen == static_cast<locale_t>(0)) return false;  // one this host lacks: as the C library
  std::string codeset = ::nl_langinfo_l(CODESET, chosen);
  ::freelocale(chosen);
  return codeset == "UTF-8";
}

}  // namespace

Console Console::open_screen() {
  if (::isatty(STDOUT_FILENO) != 1) return Console(false);
  return Console(true, locale_reads_utf8() ? Characters::kUtf8 : Characters::kBytes);
}

}  // namespace platform

#ifdef PLATFORM_FAULT_INJECTION
#include <csignal>

namespace platform::host {

void unset_environment(const char* name) {
  ::unsetenv(name);
}

void kill_process() {
  std::raise(SIGKILL);
  ::_exit(137);
}

int open_record(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return path;
  std::string cwd(buf);
  if (path.empty() || path == ".") return cwd;
  return cwd + "/" + path;
}

std::string path_of(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string id_of(int fd, const char** kind) {
  struct stat st;
  *kind = "";
  if (::fstat(fd, &st) != 0) return "0";
  *kind = S_ISREG(st.st_mode) ? "f" : S_ISDIR(st.st_mode) ? "d" : "";
  return std::to_string(st.st_ino);
}

}  // namespace platform::host
#endif  // PLATFORM_FAULT_INJECTION
