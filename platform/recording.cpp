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

#include "platform/host.h"

namespace platform::record {

namespace {

using host::absolute;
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

// Runs `what` when recording is on, keeping errno.
template <class F>
void on_success(F what) {
  if (record_fd() < 0) return;
  int saved = errno;
  what();
  errno = saved;
}

// The file's id, and its kind: "f" regular, "d" directory, "" other.
std::string id_of(host::Handle h, const char** kind) {
  host::Facts f;
  *kind = "";
  if (host::facts(h, &f) != 0) return "0";
  *kind = f.regular ? "f" : f.directory ? "d" : "";
  return std::to_string(f.id.inode);
}

}  // namespace

void opened(const std::string& path, const host::OpenHow& how, host::Handle h) {
  using host::Disposition;
  on_success([&] {
    const char* kind;
    std::string ino = id_of(h, &kind);
    if (*kind != 'f' || (how.access == host::Access::kRead && how.disposition == Disposition::kExisting))
      return;
    std::string letters;
    if (how.disposition != Disposition::kExisting) letters += 'c';
    if (how.disposition == Disposition::kNew) letters += 'x';
    if (how.disposition == Disposition::kTruncate) letters += 't';
    emit("open\t" + absolute(path) + "\t" + ino + "\t" + (letters.empty() ? "-" : letters));
  });
}

void wrote(host::Handle h, const void* buf, long n, std::int64_t at) {
  on_success([&] {
    if (at < 0) at = host::seek(h, 0, host::Whence::kCurrent) - n;
    const char* kind;
    std::string ino = id_of(h, &kind);
    if (*kind != 'f') return;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<std::size_t>(n) * 2);
    const auto* p = static_cast<const unsigned char*>(buf);
    for (long i = 0; i < n; ++i) {
      hex += digits[p[i] >> 4];
      hex += digits[p[i] & 15];
    }
    emit("write\t" + path_of(h) + "\t" + ino + "\t" + std::to_string(at) + "\t" + hex);
  });
}

void truncated(host::Handle h, std::uint64_t length) {
  on_success([&] {
    const char* kind;
    std::string ino = id_of(h, &kind);
    emit("truncate\t" + path_of(h) + "\t" + ino + "\t" + std::to_string(length));
  });
}

void synced(host::Handle h) {
  on_success([&] {
    const char* kind;
    std::string ino = id_of(h, &kind);
    if (*kind == 'd')
      emit("dsync\t" + path_of(h) + "\t" + ino);
    else if (*kind == 'f')
      emit("fsync\t" + path_of(h) + "\t" + ino);
  });
}

void renamed(const std::string& from, const std::string& to) {
  on_success([&] { emit("rename\t" + absolute(from) + "\t" + absolute(to)); });
}

void linked(const std::string& from, const std::string& to) {
  on_success([&] { emit("link\t" + absolute(from) + "\t" + absolute(to)); });
}

void unlinked(const std::string& path) {
  on_success([&] { emit("unlink\t" + absolute(path)); });
}

void made_directory(const std::string& path) {
  on_success([&] { emit("mkdir\t" + absolute(path)); });
}

void removed_directory(const std::string& path) {
  on_success([&] { emit("rmdir\t" + absolute(path)); });
}

void changed_mode(host::Handle h, std::uint32_t mode) {
  on_success([&] {
    const char* kind;
    std::string ino = id_of(h, &kind);
    emit("chmod\t" + path_of(h) + "\t" + ino + "\t" + std::to_string(mode));
  });
}

}  // namespace platform::record

#endif  // PLATFORM_FAULT_INJECTION
