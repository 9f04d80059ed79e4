// Stop requests noted by a flag and acted on by the program at its own
// pace. The handlers do nothing but set the flag: on POSIX they run inside
// whatever call the signal interrupted, on Windows on a thread of their own.
#include "platform/signals.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>

#include "platform/console.h"

namespace platform {

namespace {

// Lock-free, so that a handler may set it whatever the program is doing.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> noted{0};

void note(int request) {
  int none = 0;
  noted.compare_exchange_strong(none, request);
}

#ifdef _WIN32

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing: the default
  note(static_cast<int>(event) + 1);
  return TRUE;
}

#else

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

void on_signal(int sig) {
  note(sig);
}

#endif

}  // namespace

#ifdef _WIN32

void note_stop_requests() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::string stop_request_name() {
  switch (stop_requested()) {
    case 0:
      return {};
    case CTRL_BREAK_EVENT + 1:
      return "Ctrl-Break";
    default:
      return "Ctrl-C";
  }
}

void end_if_stop_requested() {
  if (stop_requested() == 0) return;
  // No exit handler runs on this way out.
  Console::screen().reset();
  std::fflush(nullptr);
  // What the console's own handler ends a program with.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

#else

void note_stop_requests() {
  struct sigaction act {};
  act.sa_handler = on_signal;
  // Calls under way go on (the few that do not restart are retried), so a
  // request never turns into a failure of the step it came in.
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  for (int sig : kStopSignals) sigaddset(&act.sa_mask, sig);
  for (int sig : kStopSignals) {
    // One ignored from the start (nohup) stays ignored, for the poster too.
    struct sigaction was {};
    if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &act, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

std::string stop_request_name() {
  switch (stop_requested()) {
    case 0:
      return {};
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    default:
      return "signal " + std::to_string(stop_requested());
  }
}

void end_if_stop_requested() {
  const int sig = stop_requested();
  if (sig == 0) return;
  // No exit handler runs on this way out.
  Console::screen().reset();
  std::fflush(nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  // Not reached while the signal's default action ends the process.
  ::_exit(128 + sig);
}

#endif

int stop_requested() {
  return noted.load();
}

}  // namespace platform
