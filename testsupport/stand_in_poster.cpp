// A stand-in for the poster in end-to-end tests of hangstat. It records, in
// a new folder posted/<n> of the directory it runs in (the board directory),
// what it is handed: its arguments (args, one a line), the configuration
// named after -x, found without regard to case as the poster does (cfg), the
// contents file (contents), the directory it ran in (dir), that directory's
// permission bits in octal (mode) and, on POSIX hosts, whether it started
// with SIGPIPE ignored ("ignored") or not ("default") (sigpipe) and the
// owners of its two files ("uid:gid uid:gid", configuration first) (owners).
// It prints a
// banner line first; it fails with status 1 when POSTER_FAIL is set and the
// configuration holds "SUBJECT <POSTER_FAIL>", printing POSTER_FLOOD (a
// number) bytes of WARNING lines and then, as the poster does, its reason:
// two bell bytes, "ERROR: cannot open area - " and the DIR value, CR LF. POSTER_DIE "<n>" makes post n end by SIGTERM once
// it has recorded everything, as a poster stopped after storing its message.
//
// For the tests of a run that is stopped or overlapped while it posts:
// POSTER_SIGNAL "<n>:<signal number>" makes post n send that signal to the
// hangstat that runs it (the nearest such ancestor) before it records
// anything; POSTER_RUN_DURING names a program that post 1 runs in its own
// directory and waits for, recording its exit status (during) and whether
// the two files it was handed were still there unchanged afterwards
// (files_kept: "yes" or "no").
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

#ifndef _WIN32
// The parent of process `pid` and its command name, from /proc.
bool ParentOf(pid_t pid, pid_t* parent, std::string* name) {
  std::string stat = read(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0;
  rest >> state >> ppid;
  *parent = static_cast<pid_t>(ppid);
  return rest.good() || rest.eof();
}

// The nearest ancestor named hangstat (the shell may stand between).
pid_t Hangstat() {
  pid_t pid = getppid();
  for (int up = 0; up < 4 && pid > 1; ++up) {
    pid_t parent = 0;
    std::string name;
    if (!ParentOf(pid, &parent, &name)) return 0;
    if (name == "hangstat") return pid;
    pid = parent;
  }
  return 0;
}
#endif

// Sends the signal that POSTER_SIGNAL asks of post `n`.
void SignalIfAsked(int n) {
  const char* plan = std::getenv("POSTER_SIGNAL");
  if (plan == nullptr) return;
  const std::string text(plan);
  const auto colon = text.find(':');
  if (colon == std::string::npos || std::atoi(text.c_str()) != n) return;
#ifndef _WIN32
  if (pid_t target = Hangstat(); target > 0) ::kill(target, std::atoi(text.c_str() + colon + 1));
#endif
}

// Runs the program POSTER_RUN_DURING names and waits for it; its exit status.
int RunDuring(const std::string& program) {
  const int status =
      std::system(("\"" + program + "\" >" + (fs::path("posted") / "during.out").string()).c_str());
#ifndef _WIN32
  return WIFEXITED(status) ? WEXITSTATUS(status)
                           : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
#else
  return status;
#endif
}

}  // namespace

// The value of `keyword` in the configuration text.
std::string Keyword(const std::string& config, const std::string& keyword) {
  const auto at = config.find(keyword + " ");
  if (at == std::string::npos) return {};
  const auto from = at + keyword.size() + 1;
  return config.substr(from, config.find_first_of("\r\n", from) - from);
}

int main(int argc, char** argv) {
  std::puts("Stand-in poster 1.0: posts nothing, records what it is handed");
  int n = 1;
  while (fs::is_directory(fs::path("posted") / std::to_string(n))) ++n;
  SignalIfAsked(n);
  const fs::path to = fs::path("posted") / std::to_string(n);
  fs::create_directories(to);

  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  write(to / "args", args);

  std::string wanted = argc > 1 ? argv[1] : "";
  if (wanted.rfind("-x", 0) == 0) wanted.erase(0, 2);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string config, configName;
  for (const std::string& name : names) {
    if (lower(name) == lower(wanted)) {
      configName = name;
      config = read(name);
      write(to / "cfg", config);
      break;
    }
  }
  write(to / "contents", read("MSGTMP$$.$"));
  write(to / "dir", fs::current_path().string() + "\n");
  std::ostringstream mode;
  mode << std::oct << (static_cast<unsigned>(fs::status(".").permissions()) & 07777) << "\n";
  write(to / "mode", mode.str());
#ifndef _WIN32
  struct sigaction onPipe {};
  ::sigaction(SIGPIPE, nullptr, &onPipe);
  write(to / "sigpipe", onPipe.sa_handler == SIG_IGN ? "ignored\n" : "default\n");
  struct stat cfg {
  }, msg{};
  if (::lstat(configName.c_str(), &cfg) == 0 && ::lstat("MSGTMP$$.$", &msg) == 0)
    write(to / "owners", std::to_string(cfg.st_uid) + ":" + std::to_string(cfg.st_gid) + " " +
                             std::to_string(msg.st_uid) + ":" + std::to_string(msg.st_gid) + "\n");
#endif

  if (const char* during = std::getenv("POSTER_RUN_DURING"); during != nullptr && n == 1) {
    const std::string contents = read("MSGTMP$$.$");
    write(to / "during", std::to_string(RunDuring(during)) + "\n");
    const bool kept = read("MSGTMP$$.$") == contents && read(configName) == config;
    write(to / "files_kept", kept ? "yes\n" : "no\n");
  }

  const char* fail = std::getenv("POSTER_FAIL");
  if (fail != nullptr && *fail != '\0' &&
      config.find("SUBJECT " + std::string(fail)) != std::string::npos) {
    const char* flood = std::getenv("POSTER_FLOOD");
    for (long left = flood == nullptr ? 0 : std::atol(flood); left > 0; left -= 32)
      std::fputs("WARNING: a line of the flood....\n", stdout);
    std::fputs(("\a\aERROR: cannot open area - " + Keyword(config, "DIR") + "\r\n").c_str(),
               stdout);
    return 1;
  }
  std::puts("posted one message");
#ifndef _WIN32
  if (const char* die = std::getenv("POSTER_DIE"); die != nullptr && std::atoi(die) == n) {
    std::fflush(stdout);
    ::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
  }
#endif
  return 0;
}
