// The Win32 host: the primitive calls of host.h and the console steps. The
// rules above them live in the files of the layer that every host shares;
// the command interpreter in command_win32.cpp.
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
#include "platform/win32_text.h"  // windows.h first: the headers below need its types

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
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/console_host.h"
#include "platform/cp437.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform::win32 {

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

std::wstring to_host(const std::string& path) {
  return wide(path.empty() ? std::string(".") : path);
}

int errno_from_win32(unsigned long error) {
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

}  // namespace platform::win32

namespace platform {

namespace {

using win32::errno_from_win32;
using win32::narrow;
using win32::to_host;
using win32::wide;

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

int last_errno() {
  return errno_from_win32(::GetLastError());
}

// errno from the last failed call, for a -1 result.
int fail_last() {
  errno = last_errno();
  return -1;
}

HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}


}  // namespace

}  // namespace platform

// ---- the host's calls ----------------------------------------------------------

namespace platform::host {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A CRT descriptor over a new handle, not inherited by child processes.
Handle descriptor_of(HANDLE h, int flags) {
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_NOINHERIT);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

DWORD attributes_of(const std::string& path) {
  return ::GetFileAttributesW(to_host(path).c_str());
}

void fill(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info, Facts* out) {
  *out = Facts{};
  const DWORD a = info.dwFileAttributes;
  out->exists = true;
  out->link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  out->directory = (a & FILE_ATTRIBUTE_DIRECTORY) && !out->link;
  // A device or a pipe is no file to read as one.
  out->regular = !(a & FILE_ATTRIBUTE_DIRECTORY) && !out->link && ::GetFileType(h) == FILE_TYPE_DISK;
  out->id = {info.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  out->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out->links = info.nNumberOfLinks;
}

int facts_of_handle(HANDLE h, Facts* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!::GetFileInformationByHandle(h, &info)) return fail_last();
  fill(h, info, out);
  return 0;
}

// How long a transfer that meets another program's locked bytes tries again:
// locks are mandatory here, and on the other host that transfer would simply
// go through, so it waits as a lock() would.
void pause_for_locked(std::chrono::milliseconds& pause) {
  std::this_thread::sleep_for(pause);
  pause = std::min(pause * 2, std::chrono::milliseconds(50));
}

long transfer(bool reading, Handle fd, void* buf, std::size_t n, std::int64_t at) {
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
    BOOL ok = reading ? ::ReadFile(h, buf, ask, &moved, where)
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
    return static_cast<long>(moved);
  }
}

}  // namespace

Handle open(const std::string& path, const OpenHow& how) {
  // Indexed by Access (append data only: every write lands at the end) and
  // by Disposition.
  static constexpr DWORD kAccess[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE,
                                      FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES};
  static constexpr DWORD kDisposition[] = {OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS, CREATE_NEW};
  const DWORD access = kAccess[static_cast<int>(how.access)];
  const DWORD disposition = kDisposition[static_cast<int>(how.disposition)];
  // A link (a reparse point) in the last place is opened as itself, to be
  // refused above; every open shares read, write and delete, so that a
  // replacement renames over a file that others hold and programs keep each
  // other out by region locks, as on DOS.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (how.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE h = ::CreateFileW(to_host(path).c_str(), access, kShareAll, nullptr, disposition, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int err = last_errno();
    // A directory in the file's place is refused as such.
    const DWORD a = attributes_of(path);
    if (err == EACCES && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) err = EISDIR;
    errno = err;
    return kNoHandle;
  }
  return descriptor_of(h, _O_BINARY);
}

long read(Handle h, void* buf, std::size_t n, std::int64_t at) {
  return transfer(true, h, buf, n, at);
}

long write(Handle h, const void* buf, std::size_t n, std::int64_t at) {
  return transfer(false, h, const_cast<void*>(buf), n, at);
}

std::int64_t seek(Handle h, std::int64_t offset, Whence whence) {
  LARGE_INTEGER to, now;
  to.QuadPart = offset;
  const DWORD how = whence == Whence::kStart ? FILE_BEGIN
                    : whence == Whence::kEnd ? FILE_END
                                             : FILE_CURRENT;
  if (!::SetFilePointerEx(handle_of(h), to, &now, how)) return fail_last();
  return now.QuadPart;
}

int truncate(Handle h, std::uint64_t length) {
  FILE_END_OF_FILE_INFO eof;
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFileInformationByHandle(handle_of(h), FileEndOfFileInfo, &eof, sizeof eof)
             ? 0
             : fail_last();
}

int sync(Handle h) {
  if (::FlushFileBuffers(handle_of(h))) return 0;
  const int err = last_errno();
  Facts f;
  // Some file systems refuse to force a directory: their renames are
  // write-through anyway.
  errno = err == EACCES && facts_of_handle(handle_of(h), &f) == 0 && f.directory ? EINVAL : err;
  return -1;
}

int sync_data(Handle h) {
  return sync(h);
}

// ---- region locks ------------------------------------------------------------
//
// LockFileEx locks belong to the handle, as the other host's open-file-
// description locks do, but they neither convert nor merge, and an unlock
// must name a locked region exactly. The regions each handle holds are kept
// here so that they behave as host.h says.

namespace {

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

OVERLAPPED at_offset(Region r, std::uint64_t* len) {
  *len = r.length == 0 ? ~0ull - r.offset : r.length;
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(r.offset & 0xffffffffu);
  ov.OffsetHigh = static_cast<DWORD>(r.offset >> 32);
  return ov;
}

BOOL lock_call(HANDLE h, bool exclusive, Region r) {
  std::uint64_t len;
  OVERLAPPED ov = at_offset(r, &len);
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return ::LockFileEx(h, flags, 0, static_cast<DWORD>(len & 0xffffffffu),
                      static_cast<DWORD>(len >> 32), &ov);
}

BOOL unlock_call(HANDLE h, Region r) {
  std::uint64_t len;
  OVERLAPPED ov = at_offset(r, &len);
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

}  // namespace

int lock(Handle fd, bool exclusive, std::uint64_t off, std::uint64_t len) {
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
  if (!lock_call(h, exclusive, want)) {
    int r = fail_last();
    if (old && lock_call(h, old->exclusive, want)) all.push_back(*old);
    return r;
  }
  all.push_back({fd, want, exclusive});
  return 0;
}

int unlock(Handle fd, std::uint64_t off, std::uint64_t len) {
  release_regions(fd, {off, len});
  return 0;
}

// Its locks are freed first: the host frees them at close, but not always at once.
int close(Handle fd) {
  release_regions(fd, {0, 0});
  return ::_close(fd);
}

// Files here carry no permission bits (their access is the directory's
// inherited list) and no owners of ours to give.
int set_mode(Handle, std::uint32_t) {
  return 0;
}

int set_owner(Handle, std::uint32_t, std::uint32_t) {
  return 0;
}

int facts(Handle h, Facts* out) {
  return facts_of_handle(handle_of(h), out);
}

int facts(const std::string& path, bool follow, Facts* out) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = ::CreateFileW(to_host(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail_last();
  const int r = facts_of_handle(h, out);
  ::CloseHandle(h);
  return r;
}

// ---- names -------------------------------------------------------------------------

namespace {

// A running program's file can be renamed but not replaced or removed here.
// So a new copy of it takes its place in two renames: the running file goes
// aside to ".NAME.<pid>.old", the new one onto NAME (the running file is put
// back if that fails). The aside file cannot be removed while it runs; the
// next start, or the next rename onto the same name, removes what earlier
// runs left aside.
std::string aside_name(const std::string& target) {
  return join_path(directory_part(target),
                   "." + name_part(target) + "." + std::to_string(process_id()) + ".old");
}

void remove_aside_files(const std::string& target) {
  const std::string dir = directory_part(target);
  const std::string pattern = "." + name_part(target) + ".*.old";
  std::vector<std::string> doomed;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(to_host(join_path(dir.empty() ? "." : dir, pattern)).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = narrow(data.cFileName);
    if (wildcard_match(pattern, name) && !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      doomed.push_back(join_path(dir, name));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  for (const std::string& path : doomed)
    ::DeleteFileW(to_host(path).c_str());  // one still running stays
}

[[maybe_unused]] const bool aside_files_removed = [] {
  if (std::string self = self_executable(); !self.empty()) remove_aside_files(self);
  return true;
}();

bool is_running_program(const std::string& path) {
  const std::string self = self_executable();
  Facts a, b;
  return !self.empty() && facts(self, true, &a) == 0 && facts(path, true, &b) == 0 && a.id == b.id;
}

// A rename that replaces the target; write-through, so that it is on disk
// when the call returns.
bool move(const std::string& from, const std::string& to, bool replace) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(to_host(from).c_str(), to_host(to).c_str(), flags) != 0;
}

}  // namespace

int rename(const std::string& from, const std::string& to) {
  remove_aside_files(to);
  if (move(from, to, true)) return 0;
  const int err = last_errno();
  if (err != EACCES || !is_running_program(to)) {
    errno = err;
    return -1;
  }
  const std::string aside = aside_name(to);
  if (!move(to, aside, false)) {
    errno = err;
    return -1;
  }
  if (move(from, to, true)) return 0;
  const int again = last_errno();
  move(aside, to, false);
  errno = again;
  return -1;
}

int rename_noreplace(const std::string& from, const std::string& to) {
  return move(from, to, false) ? 0 : fail_last();
}

int link(const std::string& from, const std::string& to) {
  return ::CreateHardLinkW(to_host(to).c_str(), to_host(from).c_str(), nullptr) ? 0 : fail_last();
}

int unlink(const std::string& path) {
  return ::DeleteFileW(to_host(path).c_str()) ? 0 : fail_last();
}

int make_directory(const std::string& path, std::uint32_t) {
  return ::CreateDirectoryW(to_host(path).c_str(), nullptr) ? 0 : fail_last();
}

int remove_directory(const std::string& path) {
  return ::RemoveDirectoryW(to_host(path).c_str()) ? 0 : fail_last();
}

Handle open_directory(const std::string& dir) {
  HANDLE h = ::CreateFileW(to_host(dir).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const Handle fd = h == INVALID_HANDLE_VALUE ? kNoHandle : descriptor_of(h, 0);
  if (fd == kNoHandle) errno = ENOTSUP;
  return fd;
}

// The host matches names without regard to case itself.
int spelling(const std::string& dir, const std::string& name, std::string* found) {
  if (name.find_first_of("*?") != std::string::npos) return 0;
  WIN32_FIND_DATAW data;
  HANDLE h = ::FindFirstFileW(to_host(join_path(dir, name)).c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(h);
  *found = narrow(data.cFileName);
  return 1;
}

// Case-blind, as the host compares names.
bool same_spelling(const std::string& a, const std::string& b) {
  return a == b ||
         ::CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// No rights of ours to test on a directory; a file kept read-only is refused.
int may_write(const std::string& path, bool directory) {
  if (directory) return 0;
  const DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES) return fail_last();
  if (a & FILE_ATTRIBUTE_READONLY) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

std::uint32_t new_file_mode() {
  return 0666;
}

// A link here is a reparse point: the file it leads to is the one the host
// opens through it, whose final name the host gives.
std::string real_path(const std::string& path) {
  const DWORD a = attributes_of(path);
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return {};
  HANDLE h = ::CreateFileW(to_host(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring buf(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return from_host(buf);
}

std::string read_link(const std::string& path) {
  return real_path(path);
}

// ---- directory walks -----------------------------------------------------------

namespace {
struct Search {
  HANDLE h = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = true;  // `data` holds an entry not yet handed out
};
}  // namespace

int open_walk(const std::string& dir, bool, Walk* walk) {
  auto search = std::make_unique<Search>();
  search->h = ::FindFirstFileW(to_host(join_path(dir.empty() ? "." : dir, "*")).c_str(),
                               &search->data);
  if (search->h == INVALID_HANDLE_VALUE) return fail_last();
  walk->dir = dir;
  walk->state = search.release();
  return 0;
}

int next(Walk& walk, Entry* entry) {
  auto* search = static_cast<Search*>(walk.state);
  for (;;) {
    if (!search->pending && !::FindNextFileW(search->h, &search->data)) {
      if (::GetLastError() == ERROR_NO_MORE_FILES) return 0;
      return fail_last();
    }
    search->pending = false;
    const std::wstring_view name(search->data.cFileName);
    if (name == L"." || name == L"..") continue;
    const DWORD a = search->data.dwFileAttributes;
    entry->name = narrow(name);
    entry->type = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryType::kLink
                  : (a & FILE_ATTRIBUTE_DIRECTORY)   ? EntryType::kDirectory
                                                     : EntryType::kRegular;
    entry->sized = entry->type == EntryType::kRegular;
    entry->size =
        (static_cast<std::uint64_t>(search->data.nFileSizeHigh) << 32) | search->data.nFileSizeLow;
    return 1;
  }
}

int facts_at(Walk& walk, const std::string& name, bool follow, Facts* out) {
  return facts(join_path(walk.dir, name), follow, out);
}

int unlink_at(Walk& walk, const std::string& name) {
  return unlink(join_path(walk.dir, name));
}

void close_walk(Walk& walk) {
  auto* search = static_cast<Search*>(walk.state);
  if (search == nullptr) return;
  ::FindClose(search->h);
  delete search;
  walk.state = nullptr;
}

// ---- the process ---------------------------------------------------------------

Owner running_user() {
  return {};
}

std::string user_name(std::uint32_t user) {
  return std::to_string(user);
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

void local_time(std::int64_t seconds, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  ::localtime_s(out, &t);
}

int process_id() {
  return static_cast<int>(::GetCurrentProcessId());
}

// ---- the test build ------------------------------------------------------------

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
  return join_path(cwd, path);
}

std::string path_of(Handle fd) {
  std::wstring buf(1024, L'\0');
  DWORD n =
      ::GetFinalPathNameByHandleW(handle_of(fd), buf.data(), static_cast<DWORD>(buf.size()), 0);
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return from_host(buf);
}

}  // namespace platform::host

namespace platform {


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
