// The Win32 implementation of the platform layer: files, directories, locks,
// the command interpreter, the console and the clock. It keeps the contracts
// of the headers as the POSIX one does; every host call that a test may make
// fail passes through the sys_* wrappers below, which ask the same fault plans
// and make the same records.
//
// Names. The programs hold names as bytes; on this host they are taken as
// UTF-8 and handed to the wide (W) calls as UTF-16, and what the host gives
// back comes back as UTF-8. Host paths are the host's own: '\' separates,
// drives keep their meaning, and the host matches names without regard to
// case (what a sysop reads in a message is the path as Windows writes it).
//
// Errors. A failed call's GetLastError() is turned into the errno value of
// the same meaning in errno_from_win32(), so that the fault plans (which name
// errno values), the callers that test Status::sys and the one table of
// status.cpp stay the same on both hosts.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: these need its types.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/console_host.h"
#include "platform/cp437.h"
#include "platform/fault_hooks.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/recording.h"
#include "platform/shared.h"

namespace platform {

namespace {

using faults::Kind;

// ---- names and errors ------------------------------------------------------

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

// A name the host gave, without a "\\?\" prefix.
std::string from_host(std::wstring_view w) {
  if (w.starts_with(L"\\\\?\\UNC\\")) {
    std::wstring unc = L"\\\\" + std::wstring(w.substr(8));
    return from_host(unc);
  }
  if (w.starts_with(L"\\\\?\\")) w.remove_prefix(4);
  return narrow(w);
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

std::wstring to_host(const std::string& path) {
  return wide(path.empty() ? std::string(".") : path);
}

int errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:  // 2
    case ERROR_INVALID_NAME:    // 123: a name the host cannot hold names no file
    case ERROR_BAD_PATHNAME:    // 161
      return ENOENT;
    case ERROR_PATH_NOT_FOUND:  // 3
    case ERROR_INVALID_DRIVE:   // 15
    case ERROR_BAD_NETPATH:     // 53
    case ERROR_BAD_NET_NAME:    // 67
    case ERROR_DIRECTORY:       // 267: a file where a directory belongs
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:  // 4
      return EMFILE;
    case ERROR_ACCESS_DENIED:     // 5
    case ERROR_CANNOT_MAKE:       // 82
    case ERROR_USER_MAPPED_FILE:  // 1224
    case ERROR_CANT_ACCESS_FILE:  // 1920
      return EACCES;
    case ERROR_INVALID_HANDLE:  // 6
      return EBADF;
    case ERROR_WRITE_PROTECT:  // 19
      return EROFS;
    case ERROR_SHARING_VIOLATION:  // 32: held by a program that denies sharing
    case ERROR_LOCK_VIOLATION:     // 33: a region another program has locked
      return EAGAIN;
    case ERROR_SHARING_BUFFER_EXCEEDED:  // 36
    case ERROR_NOT_LOCKED:               // 158
      return ENOLCK;
    case ERROR_HANDLE_DISK_FULL:  // 39
    case ERROR_DISK_FULL:         // 112
    case 1295:                    // the disk quota is used up
    case ERROR_FILE_TOO_LARGE:    // 223
      return ENOSPC;
    case ERROR_NOT_SUPPORTED:         // 50
    case ERROR_CALL_NOT_IMPLEMENTED:  // 120
      return EOPNOTSUPP;
    case ERROR_FILE_EXISTS:     // 80
    case ERROR_ALREADY_EXISTS:  // 183
      return EEXIST;
    case ERROR_INVALID_FUNCTION:   // 1: a step this file system lacks
    case ERROR_INVALID_PARAMETER:  // 87
    case ERROR_NEGATIVE_SEEK:      // 131
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:  // 17
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:  // 206
      return ENAMETOOLONG;
    case ERROR_DIR_NOT_EMPTY:  // 145
      return ENOTEMPTY;
    case ERROR_NOT_ENOUGH_MEMORY:  // 8
    case ERROR_OUTOFMEMORY:        // 14
      return ENOMEM;
    default:
      return EIO;  // 21 not ready, 23 CRC, 1117 and the rest of the device failures
  }
}

int last_errno() {
  return errno_from_win32(::GetLastError());
}

// errno from the last failed call, for the sys_* wrappers' -1 results.
int fail_last() {
  errno = last_errno();
  return -1;
}

#ifdef PLATFORM_FAULT_INJECTION
constexpr bool kFaultInjectionBuild = true;
#else
constexpr bool kFaultInjectionBuild = false;
#endif

HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// ---- host calls, with the fault hooks --------------------------------------

// True (with errno set) when the plans make this call of `kind` fail.
bool refused(Kind kind) {
  if (int e = fault_error(kind)) {
    errno = e;
    return true;
  }
  return false;
}

// How an open is asked for: the access, what to do when the file is there or
// not, and flags. `posix_flags` says the same in O_ terms for the record.
struct OpenRequest {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  int posix_flags = O_RDONLY;
};

// Every open shares read, write and delete: a replacement renames over a file
// that others hold, and programs keep each other out by region locks, as on
// DOS. The handle is not inherited by child processes.
int sys_open(const std::string& path, const OpenRequest& how) {
  if (refused(Kind::kOpen)) return -1;
  HANDLE h = ::CreateFileW(to_host(path).c_str(), how.access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           how.disposition, how.flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
    return -1;
  }
  return record::opened(path, how.posix_flags, fd);
}

// How long a transfer that meets another program's locked bytes tries again:
// locks are mandatory here, and on the other host that transfer would simply
// go through, so it waits as a lock() would.
void pause_for_locked(std::chrono::milliseconds& pause) {
  std::this_thread::sleep_for(pause);
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

// One read or write call (at `at` unless it is -1, the current position
// then left where it was); the hook may fail it or halve it.
long sys_transfer(Kind kind, int fd, void* buf, std::size_t n, std::int64_t at) {
  bool halve = false;
  if (int e = fault_error(kind, &halve)) {
    errno = e;
    return -1;
  }
  if (halve) n = n / 2;
  HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  LARGE_INTEGER here{};
  if (at >= 0 && !::SetFilePointerEx(h, LARGE_INTEGER{}, &here, FILE_CURRENT)) return fail_last();
  const auto limit = standard_lock_wait().left;
  const auto start = std::chrono::steady_clock::now();
  auto pause = std::chrono::milliseconds(1);
  DWORD moved = 0;
  for (;;) {
    OVERLAPPED ov{};
    OVERLAPPED* where = nullptr;
    if (at >= 0) {
      ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at) & 0xffffffffu);
      ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
      where = &ov;
    }
    BOOL ok = kind == Kind::kRead ? ::ReadFile(h, buf, ask, &moved, where)
                                  : ::WriteFile(h, buf, ask, &moved, where);
    DWORD err = ok ? 0 : ::GetLastError();
    if (!ok && err == ERROR_LOCK_VIOLATION && std::chrono::steady_clock::now() - start < limit) {
      pause_for_locked(pause);
      continue;
    }
    if (at >= 0) ::SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok && err == ERROR_HANDLE_EOF)
      moved = 0;  // a positioned read past the end
    else if (!ok) {
      errno = errno_from_win32(err);
      return -1;
    }
    break;
  }
  long r = static_cast<long>(moved);
  if (halve) mark_short_transfer();
  if (kind != Kind::kWrite) return r;
  return at < 0 ? record::wrote(fd, buf, r) : record::wrote_at(fd, buf, r, at);
}

std::int64_t sys_lseek(int fd, std::int64_t off, DWORD how) {
  if (refused(Kind::kSeek)) return -1;
  LARGE_INTEGER to, now;
  to.QuadPart = off;
  if (!::SetFilePointerEx(handle_of(fd), to, &now, how)) return fail_last();
  return now.QuadPart;
}

std::int64_t sys_tell(int fd) {
  if (refused(Kind::kTell)) return -1;
  LARGE_INTEGER now;
  if (!::SetFilePointerEx(handle_of(fd), LARGE_INTEGER{}, &now, FILE_CURRENT)) return fail_last();
  return now.QuadPart;
}

// Sets the end of file without moving the position.
int sys_truncate(int fd, std::int64_t length) {
  if (refused(Kind::kTruncate)) return -1;
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = length;
  int r = ::SetFileInformationByHandle(handle_of(fd), FileEndOfFileInfo, &eof, sizeof eof)
              ? 0
              : fail_last();
  return record::truncated(fd, static_cast<off_t>(length), r);
}

// A rename that replaces the target; write-through, so that it is on disk
// when the call returns.
int sys_rename(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  int r = ::MoveFileExW(to_host(from).c_str(), to_host(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
              ? 0
              : fail_last();
  return record::renamed(from, to, r);
}

int sys_link(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  int r = ::CreateHardLinkW(to_host(to).c_str(), to_host(from).c_str(), nullptr) ? 0 : fail_last();
  return record::linked(from, to, r);
}

int sys_rename_noreplace(const std::string& from, const std::string& to) {
  if (refused(Kind::kRename)) return -1;
  int r = ::MoveFileExW(to_host(from).c_str(), to_host(to).c_str(), MOVEFILE_WRITE_THROUGH)
              ? 0
              : fail_last();
  return record::renamed(from, to, r);
}

int sys_fsync(int fd) {
  if (refused(Kind::kSync)) return -1;
  return record::synced(fd, ::FlushFileBuffers(handle_of(fd)) ? 0 : fail_last());
}

// Forces a directory's entries (a new name) to disk. Where the directory
// cannot be opened for it, or the file system cannot force one (EINVAL,
// EACCES), its renames are write-through anyway; the call is still a fault
// point there, as on the other host.
Status sys_sync_directory(const std::string& host_dir) {
  HANDLE h = ::CreateFileW(to_host(host_dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  int dfd = h == INVALID_HANDLE_VALUE ? -1 : ::_open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
  if (dfd < 0) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (refused(Kind::kSync)) return status_from_errno(errno, host_dir);
    return {};
  }
  int r = sys_fsync(dfd);
  int err = errno;
  ::_close(dfd);
  if (r != 0 && err != EINVAL && err != EBADF && err != EACCES)
    return status_from_errno(err, host_dir);
  return {};
}

int sys_unlink(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  return record::unlinked(path, ::DeleteFileW(to_host(path).c_str()) ? 0 : fail_last());
}

int sys_rmdir(const std::string& path) {
  if (refused(Kind::kRemove)) return -1;
  return record::removed_directory(path,
                                   ::RemoveDirectoryW(to_host(path).c_str()) ? 0 : fail_last());
}

// A directory is made like a file is created: the open plans cover it.
int sys_mkdir(const std::string& path) {
  if (refused(Kind::kOpen)) return -1;
  return record::made_directory(
      path, ::CreateDirectoryW(to_host(path).c_str(), nullptr) ? 0 : fail_last());
}

// Files here carry no permission bits (their access is the directory's
// inherited list): the step that gives the old bits does nothing, but stays a
// fault point so that the same failure sweeps run on both hosts.
int sys_fchmod(int fd, int mode) {
  if (refused(Kind::kChmod)) return -1;
  return record::changed_mode(fd, static_cast<mode_t>(mode), 0);
}

// ---- region locks ------------------------------------------------------------
//
// LockFileEx locks belong to the handle, as the other host's open-file-
// description locks do, but they neither convert nor merge, and an unlock
// must name a locked region exactly. The regions each handle holds are kept
// here so that lock(), lock_shared() and unlock() mean what they mean there:
// locking a region this handle holds changes its kind, and an unlock frees
// every held region inside the range (nothing held is no failure).

constexpr int kSharedLock = 0;
constexpr int kExclusiveLock = 1;

struct Region {
  std::uint64_t offset, length;  // length 0: to the end of any file
};

struct HeldRegion {
  int fd;
  Region region;
  bool exclusive;
};

std::mutex& held_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::vector<HeldRegion>& held() {
  static auto* h = new std::vector<HeldRegion>;
  return *h;
}

BOOL lock_call(HANDLE h, bool exclusive, Region r) {
  const std::uint64_t len = r.length == 0 ? ~0ull - r.offset : r.length;
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(r.offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(r.offset >> 32);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(h, flags, 0, static_cast<DWORD>(len & 0xffffffffu),
                      static_cast<DWORD>(len >> 32), &ov);
}

BOOL unlock_call(HANDLE h, Region r) {
  const std::uint64_t len = r.length == 0 ? ~0ull - r.offset : r.length;
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(r.offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(r.offset >> 32);
  return ::UnlockFileEx(h, 0, static_cast<DWORD>(len & 0xffffffffu), static_cast<DWORD>(len >> 32),
                        &ov);
}

bool inside(Region inner, Region outer) {
  if (inner.offset < outer.offset) return false;
  if (outer.length == 0) return true;
  return inner.length != 0 && inner.offset + inner.length <= outer.offset + outer.length;
}

// Frees what this handle holds inside `range`.
void release_regions(int fd, Region range) {
  std::lock_guard<std::mutex> guard(held_mutex());
  auto& all = held();
  for (auto it = all.begin(); it != all.end();) {
    if (it->fd == fd && inside(it->region, range)) {
      unlock_call(handle_of(fd), it->region);
      it = all.erase(it);
    } else {
      ++it;
    }
  }
}

int sys_lock(int fd, int type, std::uint64_t off, std::uint64_t len) {
  if (refused(Kind::kLock)) return -1;
  const Region want{off, len};
  HANDLE h = handle_of(fd);
  std::lock_guard<std::mutex> guard(held_mutex());
  auto& all = held();
  auto same = std::find_if(all.begin(), all.end(), [&](const HeldRegion& r) {
    return r.fd == fd && r.region.offset == off && r.region.length == len;
  });
  // A held region changes kind: freed, then taken anew (taken back as it was
  // when the new kind is refused).
  std::optional<HeldRegion> old;
  if (same != all.end()) {
    old = *same;
    unlock_call(h, want);
    all.erase(same);
  }
  const bool exclusive = type == kExclusiveLock;
  if (!lock_call(h, exclusive, want)) {
    int r = fail_last();
    if (old && lock_call(h, old->exclusive, want)) all.push_back(*old);
    return r;
  }
  all.push_back({fd, want, exclusive});
  return 0;
}

int sys_unlock(int fd, std::uint64_t off, std::uint64_t len) {
  if (refused(Kind::kUnlock)) return -1;
  release_regions(fd, {off, len});
  return 0;
}

// Closes a CRT descriptor and the handle under it, freeing its locks first
// (the host frees them at close, but not always at once).
int close_fd(int fd) {
  release_regions(fd, {0, 0});
  return ::_close(fd);
}

// ---- what the host knows about a file ----------------------------------------

struct Facts {
  bool exists = false;
  DWORD attributes = 0;
  FileId id;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
};

Facts facts_of_handle(HANDLE h) {
  Facts f;
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(h, &info)) return f;
  f.exists = true;
  f.attributes = info.dwFileAttributes;
  f.id = {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  f.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f.links = info.nNumberOfLinks;
  return f;
}

// Facts of a path, through links unless `no_follow` (then of the link itself).
Facts facts_of_path(const std::string& path, bool no_follow = false) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(to_host(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  Facts f = facts_of_handle(h);
  ::CloseHandle(h);
  return f;
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(to_host(path).c_str());
}

bool is_dir_attr(DWORD a) {
  return a != kNoAttributes && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_link_attr(DWORD a) {
  return a != kNoAttributes && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_regular(const Facts& f) {
  return f.exists && !(f.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileFacts file_facts_of(const Facts& f) {
  FileFacts facts;
  if (!f.exists) return facts;
  facts.exists = true;
  facts.link = (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.regular = is_regular(f) && !facts.link;
  facts.id = f.id;
  facts.size = f.size;
  facts.links = f.links;
  return facts;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return is_sep(dir.back()) || (dir.size() == 2 && dir[1] == ':') ? dir + name : dir + "\\" + name;
}

// Calls `each(entry)` for every entry of a host directory but "." and ".."
// (those the host's own `pattern` lets through: the caller matches again).
template <class Each>
void for_each_entry(const std::string& dir, Each each, const std::string& pattern = "*") {
  if (refused(Kind::kList)) return;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(to_host(join(dir.empty() ? "." : dir, pattern)).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    each(data);
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
}

std::string name_of(const WIN32_FIND_DATAW& data) {
  return narrow(data.cFileName);
}

// The spelling the directory holds for a name (the host matches case), or
// empty when there is no such entry.
std::string match_entry(const std::string& dir, const std::string& name) {
  if (name.find_first_of("*?") != std::string::npos) return {};
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(to_host(join(dir, name)).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return {};
  ::FindClose(h);
  return name_of(data);
}

bool parent_exists(const std::string& host_path) {
  std::string dir = directory_part(host_path);
  return is_dir_attr(attributes_of(dir.empty() ? "." : dir));
}

Status open_error(int err, const std::string& path) {
  if (err == ENOENT && !parent_exists(path)) err = ENOTDIR;  // reported as path not found
  return status_from_errno(err, path);
}

bool exists_any_case(const std::string& host_path) {
  return attributes_of(host_path) != kNoAttributes;
}

bool resolved_exists(const std::string& host_path) {
  return !host_path.empty() && attributes_of(host_path) != kNoAttributes;
}

int process_id() {
  return static_cast<int>(::GetCurrentProcessId());
}

// Case-blind equality of two host paths as the host compares names.
bool same_path_text(const std::string& a, const std::string& b) {
  return ::CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

long host_transfer(Kind kind, int fd, void* buf, std::size_t n, std::int64_t at) {
  return sys_transfer(kind, fd, buf, n, at);
}

int host_unlink(const std::string& host_path) {
  return sys_unlink(host_path);
}

int host_process_id() {
  return process_id();
}

// ---- paths ------------------------------------------------------------------

std::string resolve_path(std::string_view dos) {
  std::string host = dos_to_host(dos);
  if (host.empty()) return host;
  // The part that names no entry: a drive, a root, a UNC server and share.
  std::size_t i = 0;
  std::string cur;
  if (host.size() >= 2 && host[1] == ':') i = 2;
  if (host.starts_with("\\\\")) {
    std::size_t share = host.find('\\', 2);
    i = share == std::string::npos ? host.size() : host.find('\\', share + 1);
    if (i == std::string::npos) i = host.size();
  }
  if (i < host.size() && host[i] == '\\') ++i;
  cur = host.substr(0, i);
  bool exists = true;
  while (i < host.size()) {
    std::size_t j = host.find('\\', i);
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
  if (host.back() == '\\' && cur.back() != '\\') cur += '\\';
  return cur;
}

// ---- File -------------------------------------------------------------------

Result<File> File::open(std::string_view dos_path, OpenMode mode) {
  std::string path = resolve_path(dos_path);
  if (path.empty()) return status_from_errno(ENOENT, path);
  OpenRequest how;
  bool regular_only = false, no_link = false;
  constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
  switch (mode) {
    case OpenMode::kRead:
      how = {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, O_RDONLY};
      break;
    case OpenMode::kWrite:
      how = {GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, O_WRONLY};
      break;
    case OpenMode::kReadWrite:
      how = {kReadWrite, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, O_RDWR};
      break;
    case OpenMode::kCreate:
      how = {kReadWrite, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, O_RDWR | O_CREAT | O_TRUNC};
      break;
    case OpenMode::kCreateWriteOnly:
      how = {GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, O_WRONLY | O_CREAT | O_TRUNC};
      break;
    case OpenMode::kAppend:
      // Append data only: every write lands at the end, as with O_APPEND.
      how = {FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES, OPEN_ALWAYS,
             FILE_ATTRIBUTE_NORMAL, O_WRONLY | O_CREAT | O_APPEND};
      break;
    case OpenMode::kCreateExclusive:
      if (resolved_exists(path)) return status_from_errno(EEXIST, path);
      how = {kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, O_RDWR | O_CREAT | O_EXCL};
      break;
    case OpenMode::kUpdateOwn:
      // A link (a reparse point) in the last place is opened as itself and
      // then refused, as the other host's O_NOFOLLOW refuses it.
      how = {kReadWrite, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
             O_RDWR | O_CREAT};
      regular_only = no_link = true;
      break;
    case OpenMode::kReadRegular:
      how = {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, O_RDONLY};
      regular_only = true;
      break;
    case OpenMode::kReadOwn:
      how = {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
             O_RDONLY};
      regular_only = no_link = true;
      break;
    case OpenMode::kReadWriteOwn:
      how = {kReadWrite, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
             O_RDWR};
      regular_only = no_link = true;
      break;
  }
  int fd = sys_open(path, how);
  if (fd < 0) {
    int err = errno;
    // A directory in the file's place is refused as such.
    if (err == EACCES && is_dir_attr(attributes_of(path))) err = EISDIR;
    return open_error(err, path);
  }
  HANDLE h = handle_of(fd);
  Facts f = facts_of_handle(h);
  if (f.exists && (f.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    close_fd(fd);
    return status_from_errno(EISDIR, path);
  }
  // A device or a pipe is no file to read as one; a link is never updated.
  if (regular_only && ::GetFileType(h) != FILE_TYPE_DISK) {
    close_fd(fd);
    return status_from_errno(EACCES, path);
  }
  if (no_link && (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    close_fd(fd);
    return status_from_errno(ELOOP, path);
  }
  if (no_link && f.links > 1) {
    // Another name of the file may lie anywhere: what we write through ours
    // would change a file that is not ours alone.
    close_fd(fd);
    return status_from_errno(EMLINK, path);
  }
  return File(fd, path);
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close_fd(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) close_fd(fd_);
}

Status File::seek(std::uint64_t offset) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return failure(kInvalidArgument, path_);
  if (sys_lseek(fd_, static_cast<std::int64_t>(offset), FILE_BEGIN) < 0)
    return status_from_errno(errno, path_);
  return {};
}

Result<std::uint64_t> File::seek_end() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  std::int64_t r = sys_lseek(fd_, 0, FILE_END);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<std::uint64_t> File::tell() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  std::int64_t r = sys_tell(fd_);
  if (r < 0) return status_from_errno(errno, path_);
  return static_cast<std::uint64_t>(r);
}

Result<FileFacts> File::facts() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  Facts f = facts_of_handle(handle_of(fd_));
  if (!f.exists) return status_from_errno(last_errno(), path_);
  return file_facts_of(f);
}

// Files here have no owners of ours to give.
Status File::take_owner(const Owner&) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  return {};
}

Result<std::uint64_t> File::size() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle_of(fd_), &size)) return status_from_errno(last_errno(), path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<FileId> File::id() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  Facts f = facts_of_handle(handle_of(fd_));
  if (!f.exists) return status_from_errno(last_errno(), path_);
  return f.id;
}

Status File::truncate(std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_truncate(fd_, static_cast<std::int64_t>(length)) != 0)
    return status_from_errno(errno, path_);
  return {};
}

Status File::sync() {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_fsync(fd_) != 0) return status_from_errno(errno, path_);
  return {};
}

// The host has no lighter commit.
Status File::sync_data() {
  return sync();
}

Status File::lock(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w{std::chrono::duration_cast<std::chrono::milliseconds>(wait), wait, nullptr, false};
  return wait_for_lock(kExclusiveLock, offset, length, w);
}

Status File::lock(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(kExclusiveLock, offset, length, wait);
}

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, LockWait& wait) {
  return wait_for_lock(kSharedLock, offset, length, wait);
}

Status File::lock_shared(std::uint64_t offset, std::uint64_t length, std::chrono::seconds wait) {
  LockWait w{std::chrono::duration_cast<std::chrono::milliseconds>(wait), wait, nullptr, false};
  return wait_for_lock(kSharedLock, offset, length, w);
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

Status File::unlock(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return failure(kBadFileNumber, path_);
  if (sys_unlock(fd_, offset, length) != 0) return status_from_errno(errno, path_);
  return {};
}

Result<File> File::create_unique(std::string_view dos_dir, std::string_view prefix,
                                 std::string_view suffix) {
  std::string dir(dos_dir);
  if (!dir.empty() && !is_sep(dir.back())) dir += '\\';
  Status last;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    auto file = open(dir + unique_name(prefix, suffix), OpenMode::kCreateExclusive);
    if (file || file.status().sys != EEXIST) return file;
    last = file.status();
  }
  return last;
}

// The host matches names without regard to case itself, so the exclusive
// create alone keeps out every spelling of a name the listing missed.
Result<File> File::create_unique(const DirListing& listing, std::string_view prefix,
                                 std::string_view suffix) {
  Status last = status_from_errno(EEXIST, listing.dir);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = unique_name(prefix, suffix);
    if (listing.find(name) != nullptr) continue;
    auto file = open(join(listing.dir, name), OpenMode::kCreateExclusive);
    if (file || file.status().sys != EEXIST) return file;
    last = file.status();
  }
  return last;
}

bool File::named_by(std::string_view dos_path) const {
  if (fd_ < 0) return false;
  Facts mine = facts_of_handle(handle_of(fd_));
  Facts named = facts_of_path(resolve_path(dos_path), true);
  return mine.exists && named.exists && mine.id == named.id;
}

Status File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (close_fd(fd) != 0) return status_from_errno(errno, path_);
  return {};
}

// ---- directories and whole files --------------------------------------------

bool is_normal_file(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  return !path.empty() && is_regular(facts_of_path(path));
}

bool is_directory(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  return !path.empty() && is_dir_attr(attributes_of(path));
}

bool entry_exists(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  return !path.empty() && facts_of_path(path).exists;
}

// The host's search, with our own match of the pattern so that it means what
// it means elsewhere (the host's own matching also looks at short names).
std::vector<DirEntry> find_files(std::string_view dos_dir, std::string_view pattern) {
  std::vector<DirEntry> out;
  std::string dir = resolve_path(dos_dir);
  while (dir.size() > 1 && is_sep(dir.back()) && !(dir.size() == 3 && dir[1] == ':'))
    dir.pop_back();
  if (!dir.empty() && !is_dir_attr(attributes_of(dir))) return out;
  for_each_entry(dir, [&](const WIN32_FIND_DATAW& e) {
    std::string name = name_of(e);
    if (!wildcard_match(pattern, name) || (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    std::uint64_t size = (static_cast<std::uint64_t>(e.nFileSizeHigh) << 32) | e.nFileSizeLow;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link counts as the file it names.
      Facts f = facts_of_path(join(dir, name));
      if (!is_regular(f)) return;
      size = f.size;
    }
    out.push_back({name, size});
  });
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// The search record carries each entry's kind and size: only a link is
// looked at on its own, to count it as the file it leads to.
Result<DirListing> list_directory(std::string_view dos_dir, const WantsSize& wants_size) {
  DirListing listing;
  listing.dir = resolve_path(dos_dir);
  while (listing.dir.size() > 1 && is_sep(listing.dir.back()) &&
         !(listing.dir.size() == 3 && listing.dir[1] == ':'))
    listing.dir.pop_back();
  if (refused(Kind::kList)) return status_from_errno(errno, listing.dir);
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(
      to_host(join(listing.dir.empty() ? "." : listing.dir, "*")).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ||
        err == ERROR_DIRECTORY || err == ERROR_INVALID_NAME)
      return listing;
    return status_from_errno(last_errno(), listing.dir);
  }
  do {
    std::wstring_view wname(data.cFileName);
    if (wname == L"." || wname == L"..") continue;
    ListedEntry entry{name_of(data)};
    const DWORD a = data.dwFileAttributes;
    entry.normal = !(a & FILE_ATTRIBUTE_DIRECTORY);
    std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (entry.normal && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      const Facts f = facts_of_path(join(listing.dir, entry.name));
      entry.normal = is_regular(f);
      size = f.size;
    }
    if (entry.normal && wants_size && wants_size(entry.name)) entry.size = size;
    listing.entries.push_back(std::move(entry));
  } while (::FindNextFileW(h, &data));
  const DWORD err = ::GetLastError();
  const int mapped = last_errno();
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return status_from_errno(mapped, listing.dir);
  return listing;
}

Status make_directory(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  while (path.size() > 1 && is_sep(path.back())) path.pop_back();
  if (sys_mkdir(path) != 0) return open_error(errno, path);
  return {};
}

Status remove_file(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  DWORD a = attributes_of(path);
  if (is_dir_attr(a) && !is_link_attr(a)) return status_from_errno(EISDIR, path);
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
  return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EXDEV ||
         err == ENOTSUP;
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

// A link here is a reparse point: the file it leads to is the one the host
// opens through it, whose final name the host gives.
std::string link_target(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  if (path.empty() || !is_link_attr(attributes_of(path))) return path;
  HANDLE h = ::CreateFileW(to_host(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring buf(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return path;
  buf.resize(n);
  return from_host(buf);
}

FileFacts file_facts(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  if (path.empty()) return {};
  return file_facts_of(facts_of_path(path));
}

FileFacts entry_facts(std::string_view dos_path) {
  std::string path = resolve_path(dos_path);
  if (path.empty()) return {};
  return file_facts_of(facts_of_path(path, true));
}

Owner running_user() {
  return {};
}

std::string user_name(std::uint32_t user) {
  return std::to_string(user);
}

bool directory_takes_new_files(std::string_view) {
  return true;
}

Status sync_directory(std::string_view dos_dir) {
  return sys_sync_directory(resolve_path(dos_dir));
}

namespace {

std::string temporary_name(const std::string& target, int n) {
  std::string dir = directory_part(target);
  std::string name = "." + name_part(target) + "." + std::to_string(process_id()) + "-" +
                     std::to_string(n) + ".tmp";
  return dir.empty() ? name : join(dir, name);
}

// A running program's file can be renamed but not replaced or removed here.
// So a new copy of it takes its place in two renames: the running file goes
// aside to ".NAME.<pid>.old", the new one onto NAME (the running file is put
// back if that fails). The aside file cannot be removed while it runs; the
// next replacement of the same name removes what earlier runs left aside.
std::string aside_name(const std::string& target) {
  return join(directory_part(target),
              "." + name_part(target) + "." + std::to_string(process_id()) + ".old");
}

void remove_aside_files(const std::string& target) {
  const std::string dir = directory_part(target);
  const std::string pattern = "." + name_part(target) + ".*.old";
  std::vector<std::string> doomed;
  for_each_entry(
      dir,
      [&](const WIN32_FIND_DATAW& e) {
        std::string name = name_of(e);
        if (wildcard_match(pattern, name) && !(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          doomed.push_back(join(dir, name));
      },
      pattern);
  for (const std::string& path : doomed)
    ::DeleteFileW(to_host(path).c_str());  // one still running stays
}

// The next start of a program is the first chance to remove what its last
// replacement put aside.
[[maybe_unused]] const bool aside_files_removed = [] {
  if (std::string self = self_executable(); !self.empty()) remove_aside_files(self);
  return true;
}();

bool is_running_program(const std::string& path) {
  const std::string self = self_executable();
  if (self.empty()) return false;
  Facts a = facts_of_path(self), b = facts_of_path(path);
  return a.exists && b.exists && a.id == b.id;
}

int rename_onto(const std::string& temp, const std::string& target) {
  if (sys_rename(temp, target) == 0) return 0;
  const int err = errno;
  if (err != EACCES || !is_running_program(target)) return -1;
  const std::string aside = aside_name(target);
  if (!::MoveFileExW(to_host(target).c_str(), to_host(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    errno = err;
    return -1;
  }
  if (sys_rename(temp, target) == 0) return 0;
  const int again = errno;
  ::MoveFileExW(to_host(aside).c_str(), to_host(target).c_str(), MOVEFILE_WRITE_THROUGH);
  errno = again;
  return -1;
}

}  // namespace

Result<Replacement> Replacement::begin(std::string_view dos_path, LinkPolicy links,
                                       const Owner&) {
  Replacement r;
  r.target_ = links == LinkPolicy::kReplaceTarget ? link_target(dos_path) : resolve_path(dos_path);
  if (r.target_.empty()) return status_from_errno(ENOENT, r.target_);
  remove_aside_files(r.target_);
  const bool had_old = attributes_of(r.target_) != kNoAttributes;
  int fd = -1;
  for (int n = 0; n < 1000 && fd < 0; ++n) {
    std::string temp = temporary_name(r.target_, n);
    // A name that exists in any case is someone's: never reused.
    if (exists_any_case(temp)) continue;
    fd = sys_open(temp, {GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         O_RDWR | O_CREAT | O_EXCL});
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
  // No owner to copy; the new file takes the directory's access list, as the
  // old one did. The step that would give the old bits is kept as a step.
  if (had_old) {
    r.mode_ = 0666;
    if (sys_fchmod(fd, r.mode_) != 0) return fail(errno);
  }
  Facts f = facts_of_handle(handle_of(fd));
  if (!f.exists) return fail(last_errno());
  r.id_ = f.id;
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
  if (rename_onto(temp_, target_) != 0) return fail(status_from_errno(errno, target_));
  temp_.clear();
  return sync_directory(directory_part(target_));
}

Leftovers remove_temporaries(std::string_view host_dir, std::string_view name) {
  std::string dir(host_dir);
  Leftovers out;
  std::vector<std::string> doomed;
  // No owners here: a plain file of such a name is ours; a link or a
  // directory never is.
  for_each_entry(dir, [&](const WIN32_FIND_DATAW& e) {
    std::string entry = name_of(e);
    if (!is_temporary_of(entry, name)) return;
    if (e.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      out.left.push_back(dir.empty() ? entry : join(dir, entry));
    else
      doomed.push_back(entry);
  });
  for (const std::string& entry : doomed)
    if (sys_unlink(dir.empty() ? entry : join(dir, entry)) == 0) ++out.removed;
  std::sort(out.left.begin(), out.left.end());
  return out;
}

// The run lock is a LockFileEx lock of the whole lock file, held by the
// handle for as long as the run lasts; the host frees it when the process
// ends however it ends. There are no owners here to give a new lock file.
Result<RunLock> RunLock::take(std::string_view host_path, const Owner&) {
  std::string path = resolve_path(host_path);
  int fd = -1;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // Made by exclusive creation when missing; a name that appears between the
  // two opens is opened as it stands. A link is opened as itself, then refused.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    fd = sys_open(path, {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags, O_RDWR});
    if (fd >= 0 || errno != ENOENT) break;
    fd = sys_open(path,
                  {GENERIC_READ | GENERIC_WRITE, CREATE_NEW, flags, O_RDWR | O_CREAT | O_EXCL});
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    if (err == EACCES && is_dir_attr(attributes_of(path))) err = EISDIR;
    return open_error(err, path);
  }
  File file(fd, path);
  Facts f = facts_of_handle(handle_of(fd));
  if (!f.exists) return status_from_errno(last_errno(), path);
  if (!is_regular(f) || (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ::GetFileType(handle_of(fd)) != FILE_TYPE_DISK)
    return status_from_errno(EACCES, path);
  if (f.links > 1) return status_from_errno(EMLINK, path);
  if (sys_lock(fd, kExclusiveLock, 0, 0) != 0) return status_from_errno(errno, path);
  return RunLock(std::move(file));
}

std::string current_directory() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return ".";
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  if (n == 0 || n >= buf.size()) return ".";
  buf.resize(n);
  return from_host(buf);
}

std::string self_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return from_host(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string link_to(std::string_view host_dir, std::string_view host_file) {
  std::string dir(host_dir.empty() ? "." : host_dir);
  Facts want = facts_of_path(std::string(host_file));
  if (!want.exists) return {};
  std::string best;
  for_each_entry(dir, [&](const WIN32_FIND_DATAW& e) {
    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
    std::string name = name_of(e);
    Facts named = facts_of_path(join(dir, name));
    if (named.exists && named.id == want.id && (best.empty() || name < best)) best = name;
  });
  return best.empty() ? best : join(std::string(host_dir), best);
}

bool same_file(std::string_view dos_a, std::string_view dos_b) {
  const std::string a = resolve_path(dos_a), b = resolve_path(dos_b);
  if (a.empty() || b.empty()) return false;
  if (a == b || same_path_text(a, b)) return true;
  Facts fa = facts_of_path(a), fb = facts_of_path(b);
  return fa.exists && fb.exists && fa.id == fb.id;
}

bool in_current_directory(std::string_view program) {
  if (program.empty()) return false;
  std::string dir = directory_part(program);
  Facts there = facts_of_path(dir.empty() ? "." : dir), here = facts_of_path(current_directory());
  return there.exists && here.exists && there.id == here.id;
}

// ---- files and directories that belong to one run ---------------------------
//
// A directory here has no mode: a private directory takes the access list its
// parent hands down, and every entry found counts as this user's.

namespace {

std::string own_name(std::string_view prefix, unsigned serial, std::string_view tail) {
  return std::string(prefix) + std::to_string(process_id()) + "-" + std::to_string(serial) +
         std::string(tail);
}

}  // namespace

Result<std::string> make_private_directory(std::string_view dos_dir, std::string_view prefix) {
  std::string dir = resolve_path(dos_dir);
  for (unsigned serial = 1;; ++serial) {
    std::string path = join(dir, own_name(prefix, serial, ""));
    if (exists_any_case(path)) continue;
    if (sys_mkdir(path) == 0) return path;
    if (errno != EEXIST) return open_error(errno, path);
  }
}

Status remove_private_directory(std::string_view host_path) {
  std::string path(host_path);
  DWORD a = attributes_of(path);
  if (a == kNoAttributes) {
    int err = errno_from_win32(::GetLastError());
    return err == ENOENT || err == ENOTDIR ? Status{} : status_from_errno(err, path);
  }
  if (!is_dir_attr(a) || is_link_attr(a)) return status_from_errno(EACCES, path);
  // Entries are removed as themselves: a link is removed, never what it names.
  std::vector<std::string> doomed;
  for_each_entry(path, [&](const WIN32_FIND_DATAW& e) {
    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) doomed.push_back(join(path, name_of(e)));
  });
  for (const std::string& entry : doomed) (void)sys_unlink(entry);
  if (sys_rmdir(path) != 0) return status_from_errno(errno, path);
  return {};
}

std::vector<std::string> own_entries(std::string_view dos_dir, std::string_view prefix,
                                     bool directories) {
  std::vector<std::string> out;
  std::string dir = resolve_path(dos_dir);
  while (dir.size() > 1 && is_sep(dir.back()) && !(dir.size() == 3 && dir[1] == ':'))
    dir.pop_back();
  for_each_entry(dir, [&](const WIN32_FIND_DATAW& e) {
    std::string name = name_of(e);
    if (name.substr(0, prefix.size()) != prefix) return;
    if (e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    if (directories == static_cast<bool>(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      out.push_back(join(dir, name));
  });
  std::sort(out.begin(), out.end());
  return out;
}

// No owners here: the new file takes the directory's access list, as the old
// one did, so only a folder that takes no new file leads to a write in place.
Result<StagedFile> StagedFile::create(std::string_view dos_path, std::string_view prefix,
                                      const Owner&) {
  std::string target = resolve_path(dos_path);
  if (target.empty()) return status_from_errno(ENOENT, target);
  const DWORD old = attributes_of(target);
  if (DWORD a = old; a != kNoAttributes) {
    // What an open for writing would refuse is refused here too, so that a
    // rename never replaces a file kept read-only.
    if (is_dir_attr(a)) return status_from_errno(EISDIR, target);
    if (a & FILE_ATTRIBUTE_READONLY) return status_from_errno(EACCES, target);
    // A link is kept: the file it names is the one replaced.
    target = link_target(target);
  }
  std::string dir = directory_part(target);
  for (unsigned serial = 1;; ++serial) {
    std::string temp = join(dir, own_name(prefix, serial, "-" + name_part(target)));
    if (exists_any_case(temp)) continue;
    int fd = sys_open(temp, {GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             O_RDWR | O_CREAT | O_EXCL});
    if (fd < 0) {
      if (errno == EEXIST) continue;
      if (old != kNoAttributes && (errno == EACCES || errno == EPERM))
        return in_place(target, Way::kInPlaceNoNewFile);
      return open_error(errno, temp);
    }
    StagedFile staged;
    staged.file_ = File(fd, temp);
    staged.temp_ = temp;
    staged.target_ = target;
    return staged;
  }
}

Status StagedFile::rename_into_place(File& file) {
  if (Status s = file.sync(); !s.ok()) return s;
  // The name as found now, so that a file of another letter case is replaced.
  std::string target = resolve_path(target_);
  if (sys_fchmod(file.fd_, 0666) != 0) return status_from_errno(errno, temp_);
  if (Status s = file.close(); !s.ok()) return s;
  if (rename_onto(temp_, target) != 0) return status_from_errno(errno, target);
  temp_.clear();
  if (!sync_directory_) return {};
  return sys_sync_directory(directory_part(target));
}

// ---- command interpreter ----------------------------------------------------
//
// The command interpreter is cmd.exe, where "> nul" is the null device and
// the current directory is searched before PATH already. The program that a
// caller found itself (run_command_at) is started directly when it is an
// .exe or .com file, so that no byte of its path is read by cmd.exe; only a
// batch file goes through cmd.exe, its path quoted.

namespace {

bool is_nul_redirect(std::string_view cmd, std::size_t at, std::size_t* end) {
  if (cmd[at] != '>') return false;
  std::size_t j = at + 1;
  while (j < cmd.size() && cmd[j] == ' ') ++j;
  if (j + 3 <= cmd.size() && equal_nocase(cmd.substr(j, 3), "nul") &&
      (j + 3 == cmd.size() || cmd[j + 3] == ' ')) {
    *end = j + 3;
    return true;
  }
  return false;
}

// One argument in the quoting that the programs' start-up code undoes.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

// The environment a child gets: ours, less the plans of the test build.
std::wstring child_environment() {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  for (const wchar_t* p = env; p && *p; p += std::wcslen(p) + 1) {
    std::wstring_view entry(p);
    if (kFaultInjectionBuild &&
        (entry.starts_with(L"PLATFORM_FAULTS=") || entry.starts_with(L"PLATFORM_FAULT_COUNTS=")))
      continue;
    block += entry;
    block += L'\0';
  }
  if (env) ::FreeEnvironmentStringsW(env);
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

HANDLE inheritable(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE)
    ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

// Where a started program's standard output goes.
enum class Output { kOurs, kNul, kPipe };

// Reads the pipe `h` to its end, keeping the end of what comes.
std::string read_to_end(HANDLE h) {
  OutputTail tail;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) tail.add(buf, n);
  return tail.take();
}

// Starts `application` (empty: found by the host from the line) with
// `line`, in `dir` when given, standard output as `output` says, and waits
// for it.
Result<CommandOutput> start_and_wait(const std::wstring& application, std::wstring line,
                                     const std::string& dir, Output output,
                                     const std::string& what) {
  // What we printed comes before what the command prints.
  std::fflush(nullptr);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_out = INVALID_HANDLE_VALUE, read_end = INVALID_HANDLE_VALUE;
  if (output == Output::kNul) {
    child_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    if (child_out == INVALID_HANDLE_VALUE)
      return status_from_errno(errno_from_win32(::GetLastError()), what);
  } else if (output == Output::kPipe) {
    if (!::CreatePipe(&read_end, &child_out, &inherit, 0))
      return status_from_errno(errno_from_win32(::GetLastError()), what);
    // Only the write end goes to the child: the read end must reach its end.
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inheritable(::GetStdHandle(STD_INPUT_HANDLE));
  si.hStdOutput =
      output == Output::kOurs ? inheritable(::GetStdHandle(STD_OUTPUT_HANDLE)) : child_out;
  si.hStdError = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
  PROCESS_INFORMATION pi{};
  std::wstring env = child_environment();
  std::wstring wdir = dir.empty() ? std::wstring() : to_host(dir);
  BOOL started = ::CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(),
                                  nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                                  wdir.empty() ? nullptr : wdir.c_str(), &si, &pi);
  DWORD err = started ? 0 : ::GetLastError();
  if (child_out != INVALID_HANDLE_VALUE) ::CloseHandle(child_out);
  if (!started) {
    if (read_end != INVALID_HANDLE_VALUE) ::CloseHandle(read_end);
    return status_from_errno(errno_from_win32(err), what);
  }
  ::CloseHandle(pi.hThread);
  CommandOutput result;
  if (read_end != INVALID_HANDLE_VALUE) {
    result.output = read_to_end(read_end);
    ::CloseHandle(read_end);
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  result.status = static_cast<int>(code);
  return result;
}

Result<int> status_only(const Result<CommandOutput>& ran) {
  if (!ran.ok()) return ran.status();
  return ran->status;
}

std::wstring interpreter() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableW(L"ComSpec", buf, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return buf;
  n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return std::wstring(buf, n) + L"\\cmd.exe";
}

// cmd.exe /d /s /c "<command>": /s takes the outer quotes off, so the
// command runs as written.
Result<CommandOutput> run_interpreter(const std::string& command, const std::string& dir,
                                      Output output) {
  const std::wstring shell = interpreter();
  std::wstring line;
  append_quoted(line, shell);
  line += L" /d /s /c \"" + wide(command) + L"\"";
  return start_and_wait(shell, line, dir, output, "cmd.exe");
}

bool ends_with_nocase(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equal_nocase(s.substr(s.size() - tail.size()), tail);
}

// The names a program `name` may have here, in the order the host tries them.
std::vector<std::string> program_names(const std::string& name) {
  if (name.find('.') != std::string::npos) return {name};
  return {name + ".com", name + ".exe", name + ".bat", name + ".cmd", name};
}

}  // namespace

std::string host_command(std::string_view dos_command) {
  return std::string(dos_command);
}

Result<int> run_command(std::string_view dos_command) {
  return status_only(run_interpreter(host_command(dos_command), {}, Output::kOurs));
}

std::string program_in(std::string_view host_dir, std::string_view name, bool trusted_only) {
  (void)trusted_only;  // no owner or write bits here: every program file is as trusted as its
                       // directory
  std::string dir(host_dir);
  for (const std::string& candidate : program_names(std::string(name))) {
    std::string found = match_entry(dir, candidate);
    if (found.empty()) continue;
    std::string path = join(dir, found);
    if (is_regular(facts_of_path(path))) return path;
  }
  return {};
}

std::string program_on_path(std::string_view name) {
  wchar_t* path = ::_wgetenv(L"PATH");
  if (path == nullptr) return {};
  std::string rest_text = narrow(path);
  std::string_view rest(rest_text);
  while (true) {
    std::size_t semi = rest.find(';');
    std::string dir(rest.substr(0, semi));
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      std::string found = program_in(dir, name, false);
      if (!found.empty()) {
        bool absolute = (found.size() >= 3 && found[1] == ':') || found.starts_with("\\\\");
        return absolute ? found : join(current_directory(), found);
      }
    }
    if (semi == std::string_view::npos) return {};
    rest.remove_prefix(semi + 1);
  }
}

std::string search_path() {
  const wchar_t* path = ::_wgetenv(L"PATH");
  return path == nullptr ? std::string() : narrow(path);
}

namespace {

// run_command_at, with the command's "> nul" as the null device or, with
// `read_output`, as a pipe whose end comes back.
Result<CommandOutput> run_found_program(std::string_view dos_command, std::string_view host_dir,
                                        std::string_view program, bool read_output) {
  std::string cmd(dos_command);
  std::size_t start = cmd.find_first_not_of(' ');
  if (start == std::string::npos) return failure(kInvalidArgument, "cmd.exe");
  std::size_t end = cmd.find(' ', start);
  std::string rest = end == std::string::npos ? std::string() : cmd.substr(end);
  const std::string prog(program);
  // The rest: plain arguments and "> nul"; anything else needs the interpreter.
  std::vector<std::string> args;
  bool to_nul = false, plain = true;
  std::string kept_rest;  // the rest without its "> nul" when the pipe takes its place
  for (std::size_t i = 0; i < rest.size();) {
    std::size_t stop;
    if (rest[i] == ' ') {
      kept_rest += ' ';
      ++i;
    } else if (is_nul_redirect(rest, i, &stop)) {
      to_nul = true;
      i = stop;
    } else {
      std::size_t j = rest.find(' ', i);
      if (j == std::string::npos) j = rest.size();
      std::string arg = rest.substr(i, j - i);
      if (arg.find_first_of("<>|&^\"%") != std::string::npos) plain = false;
      args.push_back(arg);
      kept_rest += arg;
      i = j;
    }
  }
  const bool executable = ends_with_nocase(prog, ".exe") || ends_with_nocase(prog, ".com");
  if (executable && plain) {
    std::wstring app = to_host(prog);
    std::replace(app.begin(), app.end(), L'/', L'\\');
    std::wstring line;
    append_quoted(line, app);
    for (const std::string& a : args) {
      line += L' ';
      append_quoted(line, wide(a));
    }
    const Output output = read_output ? Output::kPipe : to_nul ? Output::kNul : Output::kOurs;
    return start_and_wait(app, line, std::string(host_dir), output, prog);
  }
  // A quoted path is read literally by cmd.exe but for '%' (and '"', which
  // no name here holds): such a path is refused, never expanded.
  if (prog.find_first_of("%\"") != std::string::npos) return failure(kInvalidArgument, prog);
  std::string quoted = prog;
  std::replace(quoted.begin(), quoted.end(), '/', '\\');
  if (read_output)
    return run_interpreter("\"" + quoted + "\"" + kept_rest, std::string(host_dir), Output::kPipe);
  return run_interpreter("\"" + quoted + "\"" + rest, std::string(host_dir), Output::kOurs);
}

}  // namespace

Result<int> run_command_at(std::string_view dos_command, std::string_view host_dir,
                           std::string_view program) {
  return status_only(run_found_program(dos_command, host_dir, program, false));
}

Result<CommandOutput> run_command_read(std::string_view dos_command, std::string_view host_dir,
                                       std::string_view program) {
  return run_found_program(dos_command, host_dir, program, true);
}


// ---- clock -------------------------------------------------------------------

LocalTime local_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

// ---- console -----------------------------------------------------------------

namespace {

// Standard output and error carry the programs' bytes as they are, line ends
// included: the same bytes as on the other host, in a console, a pipe or a file.
[[maybe_unused]] const bool binary_output = [] {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return true;
}();

HANDLE console_out() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

}  // namespace

Console Console::open_screen() {
  HANDLE out = console_out();
  DWORD mode = 0;
  if (::GetFileType(out) != FILE_TYPE_CHAR || !::GetConsoleMode(out, &mode)) return Console(false);
  // Escape sequences where the console takes them; its own calls where not.
  bool ansi = ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  // Wide characters rather than the console's output code page set to 437:
  // the code page belongs to the console window and would stay changed for
  // the shell and every later program there, also after a Ctrl-C.
  return Console(true, ansi, Characters::kWide);
}

namespace console_host {

namespace {
// The PC palette is the console's own: bit 0 blue, 1 green, 2 red, 3 bright.
WORD attribute(int foreground, int background) {
  return static_cast<WORD>((foreground & 15) | ((background & 15) << 4));
}

bool screen_info(CONSOLE_SCREEN_BUFFER_INFO* info) {
  std::fflush(stdout);
  return ::GetConsoleScreenBufferInfo(console_out(), info) != 0;
}
}  // namespace

void clear() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!screen_info(&info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done;
  COORD home{0, 0};
  ::FillConsoleOutputCharacterW(console_out(), L' ', cells, home, &done);
  ::FillConsoleOutputAttribute(console_out(), info.wAttributes, cells, home, &done);
  ::SetConsoleCursorPosition(console_out(), home);
}

void move_to(int row, int column) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!screen_info(&info)) return;
  COORD at{static_cast<SHORT>(std::max(column, 1) - 1),
           static_cast<SHORT>(info.srWindow.Top + std::max(row, 1) - 1)};
  ::SetConsoleCursorPosition(console_out(), at);
}

namespace {
// The console's colours before the program's first change of them.
std::optional<WORD> original_attributes;
}  // namespace

void colour(int foreground, int background) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!original_attributes && screen_info(&info)) original_attributes = info.wAttributes;
  std::fflush(stdout);
  ::SetConsoleTextAttribute(console_out(), attribute(foreground, background));
}

void reset_colour() {
  if (!original_attributes) return;
  std::fflush(stdout);
  ::SetConsoleTextAttribute(console_out(), *original_attributes);
}

void write_wide(std::string_view cp437) {
  std::wstring wide;
  wide.reserve(cp437.size());
  for (char c : cp437) wide += static_cast<wchar_t>(cp437_unicode(static_cast<unsigned char>(c)));
  // What went to stdout by other ways comes first.
  std::fflush(stdout);
  DWORD done = 0;
  ::WriteConsoleW(console_out(), wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
}

void erase_to_end() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!screen_info(&info)) return;
  DWORD cells = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X), done;
  ::FillConsoleOutputCharacterW(console_out(), L' ', cells, info.dwCursorPosition, &done);
  ::FillConsoleOutputAttribute(console_out(), info.wAttributes, cells, info.dwCursorPosition,
                               &done);
}

}  // namespace console_host

}  // namespace platform

#ifdef PLATFORM_FAULT_INJECTION

namespace platform::host {

void unset_environment(const char* name) {
  ::_putenv_s(name, "");
}

void kill_process() {
  ::TerminateProcess(::GetCurrentProcess(), 137);
  std::_Exit(137);
}

int open_record(const std::string& path) {
  return ::_wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

std::string absolute(const std::string& path) {
  if ((path.size() >= 3 && path[1] == ':' && is_sep(path[2])) || path.starts_with("\\\\"))
    return path;
  std::string cwd = current_directory();
  if (path.empty() || path == ".") return cwd;
  if (is_sep(path[0])) return cwd.substr(0, 2) + path;  // the root of the current drive
  return join(cwd, path);
}

std::string path_of(int fd) {
  std::wstring buf(1024, L'\0');
  DWORD n =
      ::GetFinalPathNameByHandleW(handle_of(fd), buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return from_host(buf);
}

std::string id_of(int fd, const char** kind) {
  *kind = "";
  Facts f = facts_of_handle(handle_of(fd));
  if (!f.exists) return "0";
  *kind = (f.attributes & FILE_ATTRIBUTE_DIRECTORY) ? "d" : "f";
  return std::to_string(f.id.inode);
}

}  // namespace platform::host

#endif  // PLATFORM_FAULT_INJECTION
