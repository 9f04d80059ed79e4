// Stop requests: noted instead of ending the process, then the process ended
// by the same signal; SIGPIPE neither ends the process nor reaches the
// programs it starts.
#include "platform/signals.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/command.h"

namespace platform {
namespace {

#ifndef _WIN32

// Runs `body` in a child process and gives its wait status.
template <class Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

TEST(StopRequest, TheFirstIsNotedAndEndsTheProcessByItsSignalAtTheEnd) {
  const int status = InChild([] {
    note_stop_requests();
    if (stop_requested() != 0) return 1;
    ::raise(SIGHUP);
    ::raise(SIGTERM);
    if (stop_requested() != SIGHUP || stop_request_name() != "SIGHUP") return 2;
    // A pipe nobody reads: the write fails, the process goes on.
    int fds[2];
    if (::pipe(fds) != 0) return 3;
    ::close(fds[0]);
    if (::write(fds[1], "x", 1) != -1 || errno != EPIPE) return 4;
    end_if_stop_requested();
    return 5;
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(StopRequest, NoneNotedEndsNothingAndOneIgnoredFromTheStartStaysIgnored) {
  const int status = InChild([] {
    ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
    note_stop_requests();
    ::raise(SIGHUP);
    if (stop_requested() != 0) return 1;
    end_if_stop_requested();
    ::raise(SIGINT);
    return stop_requested() == SIGINT ? 0 : 2;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A command started by a program that ignores SIGPIPE still ends by it.
TEST(Command, StartsWithTheDefaultSigpipe) {
  struct sigaction ignore {
  }, was{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &was), 0);
  auto rc = run_command("kill -PIPE $$; exit 7");
  ::sigaction(SIGPIPE, &was, nullptr);
  ASSERT_TRUE(rc.ok()) << rc.status().message();
  EXPECT_EQ(*rc, 128 + SIGPIPE);
}

#endif  // _WIN32

}  // namespace
}  // namespace platform
