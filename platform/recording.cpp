// The disk-change record, compiled into test builds only. One line per call
// that changed the disk, each appended with one write(2) to a file opened
// with O_APPEND, so that a poster started by the program adds its lines in
// the order the calls were made. Fields are tab-separated:
//   pid op ...   with paths absolute and bytes in hex.
#ifdef PLATFORM_FAULT_INJECTION

#include "platform/recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/fault_hooks.h"

namespace platform::record {

namespace {

using host::absolute;
using host::id_of;
using host::path_of;

// Follows the environment, so that a test can record a stretch of its own calls.
int record_fd() {
  static std::string* named = new std::string;  // never freed: calls may come from exit handlers
  static int fd = -1;
  const char* path = std::getenv("PLATFORM_RECORD");
  std::string now = path ? path : "";
  if (now != *named) {
    if (fd >= 0) ::close(fd);
    *named = now;
    fd = now.empty() ? -1 : host::open_record(now);
  }
  return fd;
}

void emit(std::string line) {
  int fd = record_fd();
  if (fd < 0) return;
  line = std::to_string(::getpid()) + "\t" + line + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {  // one call in practice; a record file is never short of room
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

// Runs `what` when the call succeeded and recording is on, keeping errno.
template <class F>
void on_success(long r, F what) {
  if (r < 0 || record_fd() < 0) return;
  int saved = errno;
  what();
  errno = saved;
}

}  // namespace

int opened(const std::string& path, int flags, int fd) {
  on_success(fd, [&] {
    const char* kind;
    std::string ino = id_of(fd, &kind);
    if (*kind != 'f' || !(flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC))) return;
    std::string how;
    if (flags & O_CREAT) how += 'c';
    if (flags & O_EXCL) how += 'x';
    if (flags & O_TRUNC) how += 't';
    emit("open\t" + absolute(path) + "\t" + ino + "\t" + (how.empty() ? "-" : how));
  });
  return fd;
}

ssize_t wrote(int fd, const void* buf, ssize_t r) {
  return r < 0 || record_fd() < 0 ? r : wrote_at(fd, buf, r, ::lseek(fd, 0, SEEK_CUR) - r);
}

ssize_t wrote_at(int fd, const void* buf, ssize_t r, off_t offset) {
  on_success(r, [&] {
    const char* kind;
    std::string ino = id_of(fd, &kind);
    if (*kind != 'f') return;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<std::size_t>(r) * 2);
    const auto* p = static_cast<const unsigned char*>(buf);
    for (ssize_t i = 0; i < r; ++i) {
      hex += digits[p[i] >> 4];
      hex += digits[p[i] & 15];
    }
    emit("write\t" + path_of(fd) + "\t" + ino + "\t" + std::to_string(offset) + "\t" + hex);
  });
  return r;
}

int truncated(int fd, off_t length, int r) {
  on_success(r, [&] {
    const char* kind;
    std::string ino = id_of(fd, &kind);
    emit("truncate\t" + path_of(fd) + "\t" + ino + "\t" + std::to_string(length));
  });
  return r;
}

int synced(int fd, int r) {
  on_success(r, [&] {
    const char* kind;
    std::string ino = id_of(fd, &kind);
    if (*kind == 'd')
      emit("dsync\t" + path_of(fd) + "\t" + ino);
    else if (*kind == 'f')
      emit("fsync\t" + path_of(fd) + "\t" + ino);
  });
  return r;
}

int renamed(const std::string& from, const std::string& to, int r) {
  on_success(r, [&] { emit("rename\t" + absolute(from) + "\t" + absolute(to)); });
  return r;
}

int linked(const std::string& from, const std::string& to, int r) {
  on_success(r, [&] { emit("link\t" + absolute(from) + "\t" + absolute(to)); });
  return r;
}

int unlinked(const std::string& path, int r) {
  on_success(r, [&] { emit("unlink\t" + absolute(path)); });
  return r;
}

int unlinked_at(int dfd, const char* name, int r) {
  on_success(r, [&] { emit("unlink\t" + path_of(dfd) + "/" + name); });
  return r;
}

int made_directory(const std::string& path, int r) {
  on_success(r, [&] { emit("mkdir\t" + absolute(path)); });
  return r;
}

int removed_directory(const std::string& path, int r) {
  on_success(r, [&] { emit("rmdir\t" + absolute(path)); });
  return r;
}

int changed_mode(int fd, mode_t mode, int r) {
  on_success(r, [&] {
    const char* kind;
    std::string ino = id_of(fd, &kind);
    emit("chmod\t" + path_of(fd) + "\t" + ino + "\t" + std::to_string(mode));
  });
  return r;
}

}  // namespace platform::record

#endif  // PLATFORM_FAULT_INJECTION
