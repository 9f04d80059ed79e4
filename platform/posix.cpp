// The POSIX host: the primitive calls of host.h and the console. The rules
// above them live in the files of the layer that every host shares; the
// command interpreter in command_posix.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform::host {

namespace {

// Repeats a host call that a signal interrupted.
template <class Call>
auto retry_interrupted(Call call) {
  decltype(call()) r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

const char* here_if_empty(const std::string& path) {
  return path.empty() ? "." : path.c_str();
}

void fill(const struct stat& st, Facts* out) {
  *out = Facts{};
  out->exists = true;
  out->regular = S_ISREG(st.st_mode);
  out->link = S_ISLNK(st.st_mode);
  out->directory = S_ISDIR(st.st_mode);
  out->id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  out->size = static_cast<std::uint64_t>(st.st_size);
  out->links = static_cast<std::uint64_t>(st.st_nlink);
  out->owner = {true, static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid)};
  out->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
}

int done(int r, const struct stat& st, Facts* out) {
  if (r == 0) fill(st, out);
  return r;
}

}  // namespace

Handle open(const std::string& path, const OpenHow& how) {
  // Indexed by Access and by Disposition.
  static constexpr int kAccess[] = {O_RDONLY, O_WRONLY, O_RDWR, O_WRONLY | O_APPEND};
  static constexpr int kDisposition[] = {0, O_CREAT | O_TRUNC, O_CREAT, O_CREAT | O_EXCL};
  int flags = kAccess[static_cast<int>(how.access)] |
              kDisposition[static_cast<int>(how.disposition)];
  if (how.no_follow) flags |= O_NOFOLLOW;
  if (how.no_wait) flags |= O_NONBLOCK;
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(how.mode)); });
  // Opened without waiting; used with ordinary blocking calls from here on
  // (no open sets another status flag, so none is asked for).
  if (fd >= 0 && how.no_wait && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return kNoHandle;
  }
  return fd;
}

long read(Handle h, void* buf, std::size_t n, std::int64_t at) {
  return retry_interrupted([&] {
    return at < 0 ? ::read(h, buf, n) : ::pread(h, buf, n, static_cast<off_t>(at));
  });
}

long write(Handle h, const void* buf, std::size_t n, std::int64_t at) {
  return retry_interrupted([&] {
    return at < 0 ? ::write(h, buf, n) : ::pwrite(h, buf, n, static_cast<off_t>(at));
  });
}

std::int64_t seek(Handle h, std::int64_t offset, Whence whence) {
  const int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kEnd ? SEEK_END : SEEK_CUR;
  return ::lseek(h, static_cast<off_t>(offset), how);
}

int truncate(Handle h, std::uint64_t length) {
  return retry_interrupted([&] { return ::ftruncate(h, static_cast<off_t>(length)); });
}

int sync(Handle h) {
  return retry_interrupted([&] { return ::fsync(h); });
}

int sync_data(Handle h) {
  return retry_interrupted([&] { return ::fdatasync(h); });
}

int close(Handle h) {
  // The descriptor is gone after an interrupted close too.
  return ::close(h) != 0 && errno != EINTR ? -1 : 0;
}

namespace {
// Open-file-description locks: they belong to the open file, so closing
// another descriptor of the same file never drops them.
int region(Handle h, short type, std::uint64_t offset, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  return retry_interrupted([&] { return ::fcntl(h, F_OFD_SETLK, &fl); });
}
}  // namespace

int lock(Handle h, bool exclusive, std::uint64_t offset, std::uint64_t length) {
  return region(h, exclusive ? F_WRLCK : F_RDLCK, offset, length);
}

int unlock(Handle h, std::uint64_t offset, std::uint64_t length) {
  return region(h, F_UNLCK, offset, length);
}

int set_mode(Handle h, std::uint32_t mode) {
  return ::fchmod(h, static_cast<mode_t>(mode));
}

int set_owner(Handle h, std::uint32_t user, std::uint32_t group) {
  return ::fchown(h, user == kKeepId ? static_cast<uid_t>(-1) : static_cast<uid_t>(user),
                  group == kKeepId ? static_cast<gid_t>(-1) : static_cast<gid_t>(group));
}

int facts(Handle h, Facts* out) {
  struct stat st;
  return done(::fstat(h, &st), st, out);
}

int facts(const std::string& path, bool follow, Facts* out) {
  struct stat st;
  return done(follow ? ::stat(here_if_empty(path), &st) : ::lstat(here_if_empty(path), &st), st,
              out);
}

int rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int rename_noreplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

int link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str());
}

int unlink(const std::string& path) {
  return ::unlink(path.c_str());
}

int make_directory(const std::string& path, std::uint32_t mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

int remove_directory(const std::string& path) {
  return ::rmdir(path.c_str());
}

Handle open_directory(const std::string& dir) {
  return retry_interrupted(
      [&] { return ::open(here_if_empty(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// A name with this many ASCII letters or fewer (a message number's name has
// three) is looked for in its other letter cases one spelling at a time: a
// few looks cost less than one reading of a large directory.
constexpr std::size_t kMostProbedLetters = 4;

namespace {
// The first entry in byte order that matches without regard to case.
int spelling_listed(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = ::opendir(here_if_empty(dir));
  if (d == nullptr) return 0;
  found->clear();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view candidate(e->d_name);
    if (candidate != "." && candidate != ".." && equal_nocase(candidate, name) &&
        (found->empty() || candidate < *found))
      *found = candidate;
  }
  ::closedir(d);
  return found->empty() ? 0 : 1;
}
}  // namespace

int spelling(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  if (::lstat(join_path(dir, name).c_str(), &st) == 0) {
    *found = name;
    return 1;
  }
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (((name[i] | 0x20) >= 'a') && ((name[i] | 0x20) <= 'z')) letters.push_back(i);
  if (letters.size() > kMostProbedLetters) return spelling_listed(dir, name, found);
  const std::size_t k = letters.size();
  // Upper case sorts before lower case, and the first letter counts most: the
  // spellings in byte order are the masks counted up, upper case for a 0 bit.
  for (unsigned mask = 0; mask < (1u << k); ++mask) {
    std::string spelled = name;
    for (std::size_t i = 0; i < k; ++i) {
      const char c = name[letters[i]];
      const bool lower = (mask >> (k - 1 - i)) & 1u;
      spelled[letters[i]] = static_cast<char>(lower ? (c | 0x20) : (c & ~0x20));
    }
    if (spelled != name && ::lstat(join_path(dir, spelled).c_str(), &st) == 0) {
      *found = spelled;
      return 1;
    }
  }
  return 0;
}

bool same_spelling(const std::string& a, const std::string& b) {
  return a == b;
}

int may_write(const std::string& path, bool directory) {
  return ::access(here_if_empty(path), directory ? W_OK | X_OK : W_OK);
}

std::uint32_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string read_link(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  std::vector<char> buf(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
  return n <= 0 ? std::string() : std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string real_path(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

// ---- directory walks ---------------------------------------------------------

int open_walk(const std::string& dir, bool no_follow, Walk* walk) {
  DIR* d = nullptr;
  if (no_follow) {
    const int fd = retry_interrupted([&] {
      return ::open(here_if_empty(dir), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (fd < 0) return -1;
    d = ::fdopendir(fd);
    if (d == nullptr) {
      const int err = errno;
      ::close(fd);
      errno = err;
    }
  } else {
    d = ::opendir(here_if_empty(dir));
  }
  if (d == nullptr) return -1;
  walk->dir = dir;
  walk->state = d;
  return 0;
}

int next(Walk& walk, Entry* entry) {
  DIR* d = static_cast<DIR*>(walk.state);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) return errno == 0 ? 0 : -1;
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entry->name = e->d_name;
    entry->sized = false;
    entry->size = 0;
    switch (e->d_type) {
      case DT_REG:
        entry->type = EntryType::kRegular;
        break;
      case DT_DIR:
        entry->type = EntryType::kDirectory;
        break;
      case DT_LNK:
        entry->type = EntryType::kLink;
        break;
      case DT_UNKNOWN:
        entry->type = EntryType::kUnknown;
        break;
      default:
        entry->type = EntryType::kOther;
    }
    return 1;
  }
}

int facts_at(Walk& walk, const std::string& name, bool follow, Facts* out) {
  struct stat st;
  const int fd = ::dirfd(static_cast<DIR*>(walk.state));
  return done(::fstatat(fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW), st, out);
}

int unlink_at(Walk& walk, const std::string& name) {
  return ::unlinkat(::dirfd(static_cast<DIR*>(walk.state)), name.c_str(), 0);
}

void close_walk(Walk& walk) {
  if (walk.state != nullptr) ::closedir(static_cast<DIR*>(walk.state));
  walk.state = nullptr;
}

// ---- the process ---------------------------------------------------------------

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
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

void local_time(std::int64_t seconds, std::tm* out) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  ::localtime_r(&t, out);
}

int process_id() {
  return static_cast<int>(::getpid());
}

// ---- the test build ------------------------------------------------------------

void unset_environment(const char* name) {
  ::unsetenv(name);
}

void kill_process() {
  ::raise(SIGKILL);
  ::_exit(137);
}

int open_record(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  const std::string cwd = current_directory();
  if (path.empty() || path == ".") return cwd;
  return cwd + "/" + path;
}

std::string path_of(Handle h) {
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(h);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace platform::host

// ---- the console ---------------------------------------------------------------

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

