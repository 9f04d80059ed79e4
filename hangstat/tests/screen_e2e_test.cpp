// hangstat's screen as a sysop sees it on a Linux terminal: the frames and
// accented names as characters where the locale reads UTF-8, the code page
// 437 bytes everywhere else, and the shell's colours back when it ends.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

extern char** environ;

namespace {

using testsupport::dos_lines;

struct Shown {
  std::string out;
  int status = -1;  // as a shell gives it: 128 plus the signal's number
};

// Runs hangstat in `dir` with a pseudo-terminal as its standard input,
// output and error, the locale variables only as `env` gives them.
Shown OnTerminal(const std::string& dir, const std::map<std::string, std::string>& env,
                 std::vector<std::string> args = {}) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (name != "LC_ALL" && name != "LC_CTYPE" && name != "LANG" && !env.count(name))
      vars.push_back(var);
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  const std::string program = testsupport::test_program("hangstat");
  args.insert(args.begin(), program);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  Shown shown;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << errno;
    return shown;
  }
  const std::string terminal = ::ptsname(master);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int t = ::open(terminal.c_str(), O_RDWR);
    if (t < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(t, 0);
    ::dup2(t, 1);
    ::dup2(t, 2);
    ::close(master);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the terminal's last user has gone
    shown.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  shown.status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return shown;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Repeated(const std::string& s, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

// The screen was coloured, and the last escape sequence puts the
// terminal's own colours back.
void ExpectColoursPutBack(const std::string& out) {
  EXPECT_TRUE(Contains(out, "\x1b[36;44m")) << out;
  const auto reset = out.rfind("\x1b[0m");
  EXPECT_NE(reset, std::string::npos) << out;
  EXPECT_EQ(out.rfind("\x1b["), reset) << out;
}

// A board whose one log holds a carrier drop by a caller with accented
// letters: the run shows the heading's rule and the caller's name.
struct Board {
  Board() {
    testsupport::write_file(dir.file("HANGSTAT.CFG"), dos_lines({"MAXLOG ONE.LOG"}));
    const std::string p = "+ 01 Jun 21:45:02 ";
    testsupport::write_file(dir.file("ONE.LOG"),
                            dos_lines({p + "MAX  Caller dropped carrier",
                                       p + "MAX  J\x81rgen M\xE1le off-line. Calls=1"}));
  }
  testsupport::TempDir dir;
};

const std::string kRuleBytes(60, '\xCD');
const std::string kNameBytes = "J\x81rgen M\xE1le";
const std::string kRuleUtf8 = Repeated("\xE2\x95\x90", 60);  // ═
const std::string kNameUtf8 = "J\xC3\xBCrgen M\xC3\x9Fle";   // ü, ß

// Whether this C library can load a locale. A cross build's C library
// under an emulator cannot read the host's locale files (s390x is
// big-endian), and a locale it lacks is rightly taken as no UTF-8.
bool LocaleAvailable(const char* name) {
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  const std::string keep = was != nullptr ? was : "C";
  const bool have = std::setlocale(LC_CTYPE, name) != nullptr;
  std::setlocale(LC_CTYPE, keep.c_str());
  return have;
}

// The locale is the C library's: LC_ALL, then LC_CTYPE, then LANG.
TEST(Screen, TerminalShowsCharactersOnlyWhereTheLocaleReadsUtf8) {
  const bool haveUtf8 = LocaleAvailable("C.UTF-8");
  if (!haveUtf8)
    std::cout << "C.UTF-8 is not a locale this C library can load: every case must show the "
                 "code page bytes\n";
  const struct {
    std::map<std::string, std::string> env;
    bool utf8;
  } cases[] = {
      {{{"LANG", "C.UTF-8"}}, true},
      {{{"LANG", "C"}}, false},
      {{}, false},
      {{{"LANG", "C.UTF-8"}, {"LC_ALL", "C"}}, false},
      {{{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, true},
      {{{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "C"}}, true},
  };
  for (const auto& c : cases) {
    Board board;
    std::string how;
    for (const auto& [name, value] : c.env) how += name + "=" + value + " ";
    const bool utf8 = c.utf8 && haveUtf8;
    const Shown shown = OnTerminal(board.dir.path(), c.env);
    EXPECT_EQ(shown.status, 0) << how << shown.out;
    EXPECT_EQ(Contains(shown.out, kRuleUtf8), utf8) << how << shown.out;
    EXPECT_EQ(Contains(shown.out, kNameUtf8), utf8) << how << shown.out;
    EXPECT_EQ(Contains(shown.out, kRuleBytes), !utf8) << how << shown.out;
    EXPECT_EQ(Contains(shown.out, kNameBytes), !utf8) << how << shown.out;
    // The report file keeps its code page whatever the screen shows.
    const std::string report = testsupport::read_file(board.dir.file("SYSOP.RPT"));
    EXPECT_TRUE(Contains(report, "\xDA" + std::string(77, '\xC4') + "\xBF")) << how;
    EXPECT_FALSE(Contains(report, "\xE2")) << how;
    ExpectColoursPutBack(shown.out);
  }
}

// A pipe (cron's mail, `| less`) gets the bytes and no escape sequence,
// whatever the locale.
TEST(Screen, PipeKeepsTheCodePageBytes) {
  Board board;
  const auto r = testsupport::run(testsupport::test_program("hangstat"), {}, board.dir.path(),
                                  {{"LC_ALL", "C.UTF-8"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, kRuleBytes)) << r.out;
  EXPECT_TRUE(Contains(r.out, kNameBytes)) << r.out;
  EXPECT_FALSE(Contains(r.out, "\xE2")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\x1b")) << r.out;
}

// Ctrl-C in the middle of the run: it ends by the signal, as the shell
// expects, and the prompt comes back in the terminal's own colours.
TEST(Screen, ColoursPutBackWhenCtrlCEndsTheRun) {
  for (const char* plan : {"write:1:INT", "rename:1:INT"}) {
    Board board;
    const Shown shown =
        OnTerminal(board.dir.path(), {{"LANG", "C.UTF-8"}, {"PLATFORM_FAULTS", plan}});
    EXPECT_EQ(shown.status, 128 + SIGINT) << plan << shown.out;
    EXPECT_TRUE(Contains(shown.out, "SIGINT")) << plan << shown.out;
    ExpectColoursPutBack(shown.out);
  }
}

}  // namespace

#endif  // _WIN32
