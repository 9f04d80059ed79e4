// The POSIX host: the primitive calls of host.h, the command interpreter,
// the clock and the console. The rules above these live in the files of the
// layer that every host shares.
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

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/fault_hooks.h"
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
  int flags = 0;
  switch (how.access) {
    case Access::kRead:
      flags = O_RDONLY;
      break;
    case Access::kWrite:
      flags = O_WRONLY;
      break;
    case Access::kReadWrite:
      flags = O_RDWR;
      break;
    case Access::kAppend:
      flags = O_WRONLY | O_APPEND;
      break;
  }
  switch (how.disposition) {
    case Disposition::kExisting:
      break;
    case Disposition::kTruncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case Disposition::kKeep:
      flags |= O_CREAT;
      break;
    case Disposition::kNew:
      flags |= O_CREAT | O_EXCL;
      break;
  }
  if (how.no_follow) flags |= O_NOFOLLOW;
  if (how.no_wait) flags |= O_NONBLOCK;
  const int fd = retry_interrupted(
      [&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(how.mode)); });
  // Opened without waiting; used with ordinary blocking calls from here on.
  if (fd >= 0 && how.no_wait && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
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

int spelling(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  if (::lstat(join_path(dir, name).c_str(), &st) == 0) {
    *found = name;
    return 1;
  }
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (((name[i] | 0x20) >= 'a') && ((name[i] | 0x20) <= 'z')) letters.push_back(i);
  errno = 0;
  if (letters.size() > kMostProbedLetters) return -1;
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

namespace platform {

using host::retry_interrupted;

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
  std::string path = join_path(dir, found);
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
    std::string candidate = join_path(dir.empty() ? "." : dir, std::string(name));
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate[0] == '/' ? candidate : join_path(current_directory(), candidate);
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

