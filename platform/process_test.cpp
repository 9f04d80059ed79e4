// Services that reach other processes: region locks, the command
// interpreter, fault injection, the plain console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/command.h"
#include "platform/console.h"
#include "platform/faults.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Started by SecondProcessWaitsThenGetsTheLock as a second process of this
// binary: holds a lock on byte 0 of LOCK_HOLDER_FILE for LOCK_HOLDER_MS after
// writing a "ready" file, then ends before any test runs. Done before main so
// that it is no test of its own and never shows as a skipped one.
[[maybe_unused]] const bool lock_holder_ran = [] {
  const char* path = std::getenv("LOCK_HOLDER_FILE");
  if (!path) return false;
  auto f = File::open(path, OpenMode::kReadWrite);
  if (!f.ok() || !f->lock(0, 1, 0s).ok()) std::_Exit(1);
  testsupport::write_file(std::string(path) + ".ready", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(std::getenv("LOCK_HOLDER_MS"))));
  std::_Exit(0);
}();

#ifdef _WIN32
// Started by RunningProgramsOwnFileIsReplaced as a copy of this binary:
// replaces its own running file, then ends before any test runs.
[[maybe_unused]] const bool self_replacer_ran = [] {
  const char* bytes = std::getenv("REPLACE_SELF_WITH");
  if (!bytes) return false;
  std::_Exit(replace_file(self_executable(), bytes, LinkPolicy::kReplaceLink).ok() ? 0 : 1);
}();

// A running program's file cannot be replaced or removed here, only renamed:
// it is put aside for the new copy, and what was put aside goes at the next
// replacement (or the next start) once that program has ended.
TEST(Replacement, RunningProgramsOwnFileIsReplaced) {
  testsupport::TempDir dir;
  const std::string copy = dir.file("hsmigrat.exe");
  std::filesystem::copy_file(self_executable(), copy);
  ::_putenv_s("REPLACE_SELF_WITH", "marked");
  auto rc = run_command_at("hsmigrat", dir.path(), copy);
  ::_putenv_s("REPLACE_SELF_WITH", "");
  ASSERT_TRUE(rc.ok()) << rc.status().message();
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(testsupport::read_file(copy) == "marked");  // not the program, which is long
  auto names = testsupport::list_dir(dir.path());
  EXPECT_TRUE(names.size() == 1 || (names.size() == 2 && names[0].starts_with(".hsmigrat.exe.") &&
                                    names[0].ends_with(".old")))
      << testing::PrintToString(names);
  ASSERT_TRUE(replace_file(copy, "again").ok());
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"hsmigrat.exe"});
  EXPECT_EQ(testsupport::read_file(copy), "again");
}
#endif

TEST(RegionLock, ClosingAnotherHandleKeepsTheLock) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("base.sqd"), std::string(256, '\0'));
  auto a = File::open(dir.file("base.sqd"), OpenMode::kReadWrite);
  auto b = File::open(dir.file("base.sqd"), OpenMode::kReadWrite);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->lock(0, 1, 0s).ok());
  EXPECT_EQ(b->lock(0, 1, 0s).code, kPermissionDenied);
  {
    auto c = File::open(dir.file("base.sqd"), OpenMode::kRead);
    ASSERT_TRUE(c.ok());
  }  // a classic record lock would be dropped here
  EXPECT_EQ(b->lock(0, 1, 0s).code, kPermissionDenied);
  ASSERT_TRUE(a->unlock(0, 1).ok());
  EXPECT_TRUE(b->lock(0, 1, 0s).ok());
}

// Locks keep transfers out on some hosts (error 33 on Windows): a transfer
// through another handle waits for the region as a lock would, and only a
// lock held past the whole wait fails it.
TEST(RegionLock, TransferThroughAnotherHandleWaitsForTheLockedBytes) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("base.sqd"), "abcd");
  auto a = File::open(dir.file("base.sqd"), OpenMode::kReadWrite);
  auto b = File::open(dir.file("base.sqd"), OpenMode::kReadWrite);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(a->lock(0, 4, 0s).ok());
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    (void)a->unlock(0, 4);
  });
  auto wrote = b->write_at(0, "x", 1);
  char got[4] = {};
  auto read = b->read_at(0, got, 4);
  release.join();
  ASSERT_TRUE(wrote.ok()) << wrote.status().message();
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(std::string(got, 4), "xbcd");
#ifdef _WIN32
  // wine keeps no transfer out of a locked region (Windows does).
  if (std::getenv("WINEPREFIX") != nullptr) return;
  ASSERT_TRUE(faults::parse("lockwait:50"));
  ASSERT_TRUE(a->lock(0, 4, 0s).ok());
  EXPECT_EQ(b->write_at(0, "y", 1).status().code, kPermissionDenied);
  faults::disarm();
  ASSERT_TRUE(a->unlock(0, 4).ok());
  EXPECT_EQ(testsupport::read_file(dir.file("base.sqd")), "xbcd");
#endif
}

TEST(RegionLock, SecondProcessWaitsThenGetsTheLock) {
  testsupport::TempDir dir;
  std::string path = dir.file("base.sqd");
  testsupport::write_file(path, std::string(256, '\0'));
#ifdef _WIN32
  // The holder inherits the variables; "start /b" leaves it running.
  ::_putenv_s("LOCK_HOLDER_FILE", path.c_str());
  ::_putenv_s("LOCK_HOLDER_MS", "700");
  std::string cmd = "start \"\" /b \"" + self_executable() + "\" > NUL 2>&1";
  const int started = std::system(cmd.c_str());
  ::_putenv_s("LOCK_HOLDER_FILE", "");
  ::_putenv_s("LOCK_HOLDER_MS", "");
  ASSERT_EQ(started, 0);
#else
  std::string cmd = "LOCK_HOLDER_FILE='" + path + "' LOCK_HOLDER_MS=700 '" + self_executable() +
                    "' > /dev/null 2>&1 &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
#endif
  for (int i = 0; i < 500 && !testsupport::exists(path + ".ready"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(testsupport::exists(path + ".ready"));
  auto f = File::open(path, OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->lock(0, 1, 0s).code, kPermissionDenied);
  EXPECT_TRUE(f->lock(0, 1, 20s).ok());  // granted once the holder exits
}

#ifdef _WIN32
// cmd.exe itself sends "> nul" to the null device and looks in the current
// directory first: the command goes to it as written.
TEST(Command, NulRedirectAndCurrentDirectoryFirst) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("Quiller.bat"), "@>ran.txt echo local %1\r\n@echo noise\r\n");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(host_command("quiller -xQuiller.cfg > nul"), "quiller -xQuiller.cfg > nul");
  auto rc = run_command("quiller -xQuiller.cfg > nul");
  std::filesystem::current_path(old);
  ASSERT_TRUE(rc.ok());
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(testsupport::read_file(dir.file("ran.txt")), "local -xQuiller.cfg\r\n");
  EXPECT_FALSE(testsupport::exists(dir.file("nul.txt")));
}

// A program found by the caller is started as itself: no byte of its path
// reaches cmd.exe, whatever the path holds, and "> nul" still holds.
TEST(Command, ProgramFoundByTheCallerIsStartedDirectly) {
  testsupport::TempDir dir;
  for (const char* name : {"plain.exe", "a&b%PATH%^c.exe"}) {
    const std::string copy = dir.file(name);
    std::filesystem::copy_file(self_executable(), copy);
    testing::internal::CaptureStdout();
    auto rc = run_command_at("quiller --gtest_list_tests --gtest_filter=Command.* > nul",
                             dir.path(), copy);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << name;
    ASSERT_TRUE(rc.ok()) << name << ": " << rc.status().message();
    EXPECT_EQ(*rc, 0) << name;
  }
  auto rc = run_command_at("quiller", dir.path(), dir.file("none.exe"));
  EXPECT_FALSE(rc.ok());
}
#else
TEST(Command, NulRedirectAndCurrentDirectoryFirst) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("Quiller"),
                          "#!/bin/sh\necho local \"$@\" > ran.txt\necho noise\n");
  std::filesystem::permissions(dir.file("Quiller"), std::filesystem::perms(0755));
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(host_command("quiller -xQuiller.cfg > nul"), "./Quiller -xQuiller.cfg > /dev/null");
  EXPECT_EQ(host_command("sh -c true >NUL"), "sh -c true > /dev/null");
  auto rc = run_command("quiller -xQuiller.cfg > nul");
  std::filesystem::current_path(old);
  ASSERT_TRUE(rc.ok());
  EXPECT_EQ(*rc, 0);
  EXPECT_EQ(testsupport::read_file(dir.file("ran.txt")), "local -xQuiller.cfg\n");
  EXPECT_FALSE(testsupport::exists(dir.file("nul")));
  EXPECT_FALSE(testsupport::exists(dir.file("NUL")));
}
#endif

#ifndef _WIN32
// The output comes back through a pipe where the command says "> nul": all
// of it is read (a command writing far more than a pipe holds still ends),
// and only its end is kept, from a line start.
TEST(Command, OutputReadThroughAPipeKeepsItsEndFromALineStart) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("poster"),
                          "#!/bin/sh\n"
                          "i=0; while [ $i -lt 20000 ]; do echo \"line $i of the flood\"; "
                          "i=$((i+1)); done\n"
                          "printf 'last line\\r\\n'; exit 4\n");
  std::filesystem::permissions(dir.file("poster"), std::filesystem::perms(0755));
  testing::internal::CaptureStdout();
  auto ran = run_command_read("quiller -xQuiller.cfg > nul", dir.path(), dir.file("poster"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(ran.ok()) << ran.status().message();
  EXPECT_EQ(ran->status, 4);
  EXPECT_LE(ran->output.size(), kOutputKept);
  EXPECT_GT(ran->output.size(), kOutputKept / 2);
  EXPECT_TRUE(ran->output.starts_with("line ")) << ran->output.substr(0, 40);
  EXPECT_TRUE(ran->output.ends_with("line 19999 of the flood\nlast line\r\n"));
  EXPECT_FALSE(testsupport::exists(dir.file("nul")));
}
#endif

TEST(Command, FallsBackToSearchPathAndReportsStatus) {
  EXPECT_EQ(host_command("no-such-program-here x"), "no-such-program-here x");
  auto rc = run_command("exit 3");
  ASSERT_TRUE(rc.ok());
  EXPECT_EQ(*rc, 3);
}

TEST(Faults, FailTheChosenCallOnly) {
  testsupport::TempDir dir;
  faults::disarm();
  faults::arm({faults::Kind::kWrite, 2, ENOSPC, false, false});
  auto f = File::open(dir.file("f"), OpenMode::kCreate);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->write("a", 1).ok());
  auto second = f->write("b", 1);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.status().code, kDiskFull);
  EXPECT_TRUE(f->write("c", 1).ok());
  EXPECT_EQ(faults::calls(faults::Kind::kWrite), 3);
  faults::disarm();
  EXPECT_EQ(testsupport::read_file(dir.file("f")), "ac");
}

TEST(Faults, ShortWriteAndPersistentOpenFailure) {
  testsupport::TempDir dir;
  faults::disarm();
  ASSERT_TRUE(faults::parse("write:1:short,open:2:EACCES:always"));
  auto f = File::open(dir.file("f"), OpenMode::kCreate);
  ASSERT_TRUE(f.ok());
  auto n = f->write("abcd", 4);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(File::open(dir.file("f"), OpenMode::kRead).status().code, kPathFileAccess);
  EXPECT_EQ(File::open(dir.file("f"), OpenMode::kRead).status().code, kPathFileAccess);
  faults::disarm();
  EXPECT_TRUE(File::open(dir.file("f"), OpenMode::kRead).ok());
}

TEST(Faults, FailedRenameKeepsOldFileWhole) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.DAT"), "old");
  faults::disarm();
  faults::arm({faults::Kind::kRename, 1, EIO, false, false});
  EXPECT_EQ(replace_file(dir.file("HANGSTAT.DAT"), "new").code, kDeviceIo);
  faults::disarm();
  EXPECT_EQ(testsupport::read_file(dir.file("HANGSTAT.DAT")), "old");
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"HANGSTAT.DAT"});
}

// Under cron standard output is a file, buffered: what the program printed
// before a command ran must come before what the command prints.
TEST(Command, OurOutputComesBeforeTheCommands) {
  testing::internal::CaptureStdout();
  std::fputs("before\n", stdout);
  auto rc = run_command("echo child");
  std::fputs("after\n", stdout);
  ASSERT_TRUE(rc.ok());
  std::string got = testing::internal::GetCapturedStdout();
  std::erase(got, '\r');  // cmd.exe may end its line with CR LF
  EXPECT_EQ(got, "before\nchild\nafter\n");
}

TEST(Console, PlainTextWhenNotATerminal) {
  Console plain(false);
  testing::internal::CaptureStdout();
  plain.clear();
  plain.move_to(5, 27);
  plain.colour(1, 3);
  plain.write("    HANGSTAT ");
  plain.line("x");
  plain.bell();
  plain.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "    HANGSTAT x\n\a");

  Console tty(true);
  testing::internal::CaptureStdout();
  tty.colour(15, 3);
  tty.move_to(8, 2);
  tty.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[97;46m\x1b[8;2H");
}

// A console that takes no escape sequences gets the same text with none in
// it: the steps go through the console's own calls instead.
TEST(Console, WithoutEscapeSequencesTheTextHasNone) {
  Console old_console(true, false);
  testing::internal::CaptureStdout();
  old_console.clear();
  old_console.move_to(5, 27);
  old_console.colour(14, 1);
  old_console.write("    HANGSTAT ");
  old_console.colour(7, 0);
  old_console.line("x");
  old_console.flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "    HANGSTAT x\n");
}

// A move back up (the table's end, say) never writes over lines on the
// screen, a coloured background is not erased to the edge, and a name's
// control bytes reach no terminal.
TEST(Console, TerminalKeepsWhatIsOnTheScreen) {
  Console tty(true);
  testing::internal::CaptureStdout();
  tty.clear();
  tty.move_to(5, 27);
  tty.colour(3, 1);
  tty.line("banner");
  tty.colour(11, 0);
  tty.move_to(15, 1);
  tty.line("Ann\x1b[2JLee\x07");
  tty.move_to(6, 1);
  tty.line();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\x1b[2J\x1b[H\x1b[5;27H\x1b[36;44mbanner\n\x1b[96;40m\x1b[15;1H"
            "Ann [2JLee \x1b[K\n\x1b[16;1H\x1b[K\n");

  Console plain(false);
  testing::internal::CaptureStdout();
  plain.line("Ann\x01Lee");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ann Lee\n");
}

}  // namespace
}  // namespace platform
