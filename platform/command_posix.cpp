// The command interpreter of a POSIX host: /bin/sh, with the DOS null
// device mapped and the current directory searched first, as on DOS.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/command.h"
#include "platform/fault_hooks.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform {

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
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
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
  pid_t waited;
  do waited = ::waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited < 0) return status_from_errno(errno, "/bin/sh");
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else
    result.status = 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return result;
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

}  // namespace platform
