// The command interpreter of Windows: cmd.exe, or the program itself.
#include "platform/win32_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/command.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/paths.h"
#include "platform/shared.h"

namespace platform {

using win32::errno_from_win32;
using win32::narrow;
using win32::to_host;
using win32::wide;

// The command interpreter is cmd.exe, where "> nul" is the null device and
// the current directory is searched before PATH already. The program that a
// caller found itself (run_command_at) is started directly when it is an
// .exe or .com file, so that no byte of its path is read by cmd.exe; only a
// batch file goes through cmd.exe, its path quoted.

namespace {

#ifdef PLATFORM_FAULT_INJECTION
constexpr bool kFaultInjectionBuild = true;
#else
constexpr bool kFaultInjectionBuild = false;
#endif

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
    std::string path = join_path(dir, found);
    host::Facts f;
    if (host::facts(path, true, &f) == 0 && f.regular) return path;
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
        return absolute ? found : join_path(current_directory(), found);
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

}  // namespace platform
