// Test helpers (test builds only).
#include "testsupport/testsupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Gives tests scratch directories, whole-file reads and writes, temporary environment changes and
// child processes with captured output. run ties these together: it makes a TempDir, has start
// launch the program with its output sent to two files there, waits through the Child and reads
// both files into the result before the directory goes. start and Child::wait exist once for
// Windows and once for POSIX. In both, id_ is -1 when there is no process left to wait for, and a
// further wait returns the stored status.
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace testsupport {

namespace {

#ifdef _WIN32
// Windows ignores case in variable names, so a test's PATH must replace an inherited Path instead
// of standing beside it.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
char** host_environment() {
  return _environ;
}

// One argument as the C runtime of the started program splits its command
// line again: quotes around it, a quote or the backslashes before one escaped.
std::string quoted(const std::string& arg) {
  // An empty argument needs the quotes, or it would vanish from the command line. Backslashes
  // alone need none, since they are special only before a quote.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    for (; i < arg.size() && arg[i] == '\\'; ++i) ++slashes;
    if (i == arg.size()) {
      // The closing quote comes next, so trailing backslashes are doubled to keep them from
      // escaping it: two become four.
      out.append(slashes * 2, '\\');
      break;
    }
    // Before a quote, n backslashes become 2n + 1, the odd one escaping the quote itself: one
    // becomes three. Before other characters they stay as they are.
    out.append(arg[i] == '"' ? slashes * 2 + 1 : slashes, '\\');
    out += arg[i];
  }
  return out + "\"";
}
#else
bool same_name(const std::string& a, const std::string& b) {
  return a == b;
}
char** host_environment() {
  return environ;
}
#endif

// This process's environment with `extra` added or put in place, as
// NAME=value strings.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> out;
  for (char** e = host_environment(); e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    // The search starts at 1 because Windows keeps entries whose names begin with an equals sign:
    // =C:=C:\work has the name =C:, not an empty one.
    const std::string name = entry.substr(0, entry.find('=', 1));
    const bool replaced = std::any_of(extra.begin(), extra.end(),
                                      [&](const auto& kv) { return same_name(kv.first, name); });
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// The pointers borrow the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged meanwhile. The null at the end is how the exec and spawn calls find the end
// of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool names_a_directory(const std::string& program) {
#ifdef _WIN32
  return program.find_first_of("/\\:") != std::string::npos;
#else
  return program.find('/') != std::string::npos;
#endif
}

// Where a program named without a directory is found: on the search path
// the started program gets, as a shell would find it there.
std::string located(const std::string& program, const std::map<std::string, std::string>& env) {
  if (names_a_directory(program)) return program;
  std::string path;
  if (const char* own = std::getenv("PATH")) path = own;
  for (const auto& [k, v] : env) {
    // The child's own PATH wins over this process's, even when it is empty.
    if (same_name(k, "PATH")) path = v;
  }
#ifdef _WIN32
  const char separator = ';';
  const std::vector<std::string> names{program, program + ".exe"};
#else
  const char separator = ':';
  const std::vector<std::string> names{program};
#endif
  // The bound is <= so that an empty last entry still counts: /bin: is tried as /bin and then as
  // the current directory, which is what an empty entry means.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(separator, at);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > at ? path.substr(at, end - at) : ".";
    for (const std::string& name : names) {
      std::error_code ec;
      if (fs::is_regular_file(fs::path(dir) / name, ec)) return (fs::path(dir) / name).string();
    }
    at = end + 1;
  }
  return program;
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "bbstest-XXXXXX").string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    static std::mt19937_64 rng{std::random_device{}()};
    std::string candidate = tmpl.substr(0, tmpl.size() - 6) + std::to_string(rng() % 100000000);
    std::error_code ec;
    // create_directory returns false for a name that already exists, so a directory made by
    // another process is never taken over; the loop draws a new number instead.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away its own rights to the directory, and without them its entries could
  // not be removed. The error codes keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string; callers that must tell the two apart need
// exists.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec))
    names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting lets tests compare the result with a fixed list. A
  // directory that cannot be read gives an empty one.
  std::sort(names.begin(), names.end());
  return names;
}

const char* null_device() {
#ifdef _WIN32
  return "nul";
#else
  return "/dev/null";
#endif
}

Child::Child(Child&& other) noexcept
    : id_(other.id_), status_(other.status_), peak_kib_(other.peak_kib_) {
  // The moved-from Child must not wait for the process in its destructor, which now belongs to the
  // new one.
  other.id_ = -1;
}

// Dropping a Child blocks until its process has ended.
Child::~Child() {
  wait();
}

#ifdef _WIN32

Child start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::map<std::string, std::string>& env,
            const std::string& out, const std::string& err) {
  std::vector<std::string> argv{quoted(program)}, envs = merged_environment(env);
  for (const std::string& a : args) argv.push_back(quoted(a));
  std::vector<char*> argp = pointers(argv), envp = pointers(envs);
  // The started program takes this process's descriptors 0 to 2 and its
  // directory: both are lent to it for the call and put back after it.
  std::fflush(nullptr);
  const fs::path here = fs::current_path();
  std::error_code ec;
  // The output files are opened after this, so relative names for them are taken from cwd, as in
  // the POSIX version.
  fs::current_path(cwd, ec);
  if (ec) return Child(-1);
  const int files[3] = {
      _open(null_device(), _O_RDONLY | _O_BINARY),
      _open(out.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE),
      _open(err.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE)};
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    // The copy must be made before _dup2, which closes whatever the descriptor held.
    saved[fd] = _dup(fd);
    if (files[fd] >= 0) _dup2(files[fd], fd);
  }
  const std::string file = located(program, env);
  std::intptr_t id = -1;
  if (files[0] >= 0 && files[1] >= 0 && files[2] >= 0)
    id = _spawnve(_P_NOWAIT, file.c_str(), argp.data(), envp.data());
  for (int fd = 0; fd < 3; ++fd) {
    if (saved[fd] >= 0) {
      _dup2(saved[fd], fd);
      _close(saved[fd]);
    }
    if (files[fd] >= 0) _close(files[fd]);
  }
  fs::current_path(here, ec);
  return Child(id);
}

int Child::wait() {
  if (id_ == -1) return status_;
  int status = -1;
  status_ = _cwait(&status, id_, 0) == -1 ? -1 : status;
  id_ = -1;
  return status_;
}

#else

Child start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::map<std::string, std::string>& env,
            const std::string& out, const std::string& err) {
  std::vector<std::string> argv{program}, envs = merged_environment(env);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp = pointers(argv), envp = pointers(envs);
  const std::string file = located(program, env);
  std::fflush(nullptr);
  // Everything the child needs is made before the fork: after it, only calls
  // that are safe in a forked child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    // A failure after the fork can reach the parent only as an exit status. It arrives as 127, not
    // -1, so run returns it instead of throwing.
    if (::chdir(cwd.c_str()) != 0 || in < 0) ::_exit(127);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
    ::execve(file.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  return Child(pid < 0 ? -1 : pid);
}

int Child::wait() {
  if (id_ == -1) return status_;
  int status = 0;
  struct rusage usage {};
  pid_t got;
  do {
    got = ::wait4(static_cast<pid_t>(id_), &status, 0, &usage);
  } while (got == -1 && errno == EINTR);
  // Cleared whatever the outcome, so that a second wait cannot pick up an unrelated child that was
  // given the same pid.
  id_ = -1;
  if (got != -1) peak_kib_ = usage.ru_maxrss;  // KiB on Linux
  // Death by a signal is reported as a shell does it: SIGKILL, signal 9, gives 137.
  if (got == -1)
    status_ = -1;
  else if (WIFSIGNALED(status))
    status_ = 128 + WTERMSIG(status);
  else
    status_ = WEXITSTATUS(status);
  return status_;
}

#endif

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env) {
  TempDir capture;
  const std::string out = capture.file("out"), err = capture.file("err");
  // Declared after capture and so destroyed before it: if an exception passes through, the process
  // has ended before its output directory is removed.
  Child child = start(program, args, cwd, env, out, err);
  const int status = child.wait();
  if (status == -1) throw std::runtime_error("cannot run " + program);
  RunResult r;
  r.peak_resident_kib = child.peak_resident_kib();
  r.out = read_file(out);
  r.err = read_file(err);
  r.exit_code = status;
  return r;
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name.c_str())) {
    had_ = true;
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    old_ = old;
  }
#ifdef _WIN32
  // An empty value removes the variable here; no test sets one to empty.
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
  _putenv_s(name_.c_str(), had_ ? old_.c_str() : "");
#else
  // had_ tells a variable that was unset from one that was set but empty, which must come back as
  // empty.
  if (had_)
    ::setenv(name_.c_str(), old_.c_str(), 1);
  else
    ::unsetenv(name_.c_str());
#endif
}

std::string executable_name(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

std::string program(const std::string& name) {
  return std::string(BBS_BIN_DIR) + "/" + executable_name(name);
}
std::string test_program(const std::string& name) {
  return std::string(BBS_TESTBIN_DIR) + "/" + executable_name(name);
}

std::string shown_path(const std::string& path) {
#ifdef _WIN32
  std::string shown = path;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return shown;
#else
  return path;
#endif
}

std::string with_drive(const std::string& host_path) {
#ifdef _WIN32
  return host_path;
#else
  return "c:" + host_path;
#endif
}

std::string dos_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::map<std::string, int> fault_counts(const std::string& path) {
  std::map<std::string, int> counts;
  // Reads pairs of a word and a number until one does not parse. A kind listed twice keeps its
  // last count, and a missing file gives an empty map.
  std::istringstream in(read_file(path));
  std::string kind;
  int n = 0;
  while (in >> kind >> n) counts[kind] = n;
  return counts;
}

}  // namespace testsupport
