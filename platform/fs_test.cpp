// Naming a file exclusively, opens that take regular files only, and shared
// locks.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/faults.h"
#include "platform/file.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::read_file;
using testsupport::write_file;

TEST(RenameExclusive, NeverReplacesAndSaysWhenTheFileSystemCannot) {
  testsupport::TempDir dir;
  write_file(dir.file("new.tmp"), "new");
  write_file(dir.file("7.MSG"), "old");
  for (const char* taken : {"7.MSG", "7.msg"}) {  // in any letter case
    Status s = rename_exclusive(dir.file("new.tmp"), dir.file(taken));
    EXPECT_EQ(s.sys, EEXIST) << taken;
    EXPECT_EQ(read_file(dir.file("7.MSG")), "old");
    EXPECT_EQ(read_file(dir.file("new.tmp")), "new");
  }
  // No link, then no exclusive rename: nothing changes.
  faults::disarm();
  faults::arm({faults::Kind::kRename, 1, EPERM});
  faults::arm({faults::Kind::kRename, 2, EINVAL});
  EXPECT_EQ(rename_exclusive(dir.file("new.tmp"), dir.file("8.msg")).sys, ENOTSUP);
  // No link, but an exclusive rename.
  faults::disarm();
  faults::arm({faults::Kind::kRename, 1, EPERM});
  EXPECT_TRUE(rename_exclusive(dir.file("new.tmp"), dir.file("8.msg")).ok());
  faults::disarm();
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"7.MSG", "8.msg"}));
  EXPECT_TRUE(rename_exclusive(dir.file("8.msg"), dir.file("9.msg")).ok());
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"7.MSG", "9.msg"}));
  EXPECT_EQ(read_file(dir.file("9.msg")), "new");
}

TEST(PositionedTransfer, LeavesThePositionAndIsOneCallAndOneFaultPoint) {
  testsupport::TempDir dir;
  write_file(dir.file("f"), "0123456789");
  auto f = File::open(dir.file("f"), OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->seek(2).ok());
  faults::disarm();
  // A halved call ends the transfer short, as with write(): one call, one count.
  faults::arm({faults::Kind::kWrite, 1, 0, true});
  auto w = f->write_at(5, "abcd", 4);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, 2u);
  EXPECT_EQ(faults::calls(faults::Kind::kWrite), 1);
  faults::disarm();
  w = f->write_at(5, "abcd", 4);
  ASSERT_TRUE(w.ok() && *w == 4u);
  EXPECT_EQ(faults::calls(faults::Kind::kWrite), 1);
  EXPECT_EQ(faults::calls(faults::Kind::kSeek), 0);
  char buf[8] = {};
  auto r = f->read_at(6, buf, 3);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, *r), "bcd");
  EXPECT_EQ(faults::calls(faults::Kind::kRead), 1);
  r = f->read_at(8, buf, sizeof buf);  // fewer at the end of the file
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, *r), "d9");
  // Neither moved the position.
  auto n = f->read(buf, 3);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "234");
  faults::disarm();
  faults::arm({faults::Kind::kRead, 1, EIO});
  EXPECT_EQ(f->read_at(0, buf, 1).status().sys, EIO);
  faults::arm({faults::Kind::kWrite, 1, ENOSPC});
  EXPECT_EQ(f->write_at(0, "x", 1).status().sys, ENOSPC);
  faults::disarm();
  EXPECT_EQ(read_file(dir.file("f")), "01234abcd9");
}

#ifdef _WIN32
TEST(OpenMode, OwnAndRegularOpensRefuseDevices) {
  testsupport::TempDir dir;
  for (const char* device : {"NUL", "nul"}) {
    EXPECT_EQ(File::open(device, OpenMode::kUpdateOwn).status().code, kPathFileAccess) << device;
    EXPECT_EQ(File::open(device, OpenMode::kReadRegular).status().code, kPathFileAccess) << device;
  }
  write_file(dir.file("target"), "keep");
  EXPECT_TRUE(File::open(dir.file("TARGET"), OpenMode::kReadRegular).ok());
#else
TEST(OpenMode, OwnAndRegularOpensRefuseLinksFifosAndDevices) {
  testsupport::TempDir dir;
  write_file(dir.file("target"), "keep");
  std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "pipe"}, dir.path()).exit_code, 0);
  for (const std::string& path : {dir.file("link"), dir.file("pipe"), std::string("/dev/null")})
    EXPECT_EQ(File::open(path, OpenMode::kUpdateOwn).status().code, kPathFileAccess) << path;
  for (const std::string& path : {dir.file("pipe"), std::string("/dev/zero")})
    EXPECT_EQ(File::open(path, OpenMode::kReadRegular).status().code, kPathFileAccess) << path;
  EXPECT_TRUE(File::open(dir.file("link"), OpenMode::kReadRegular).ok());
#endif
  EXPECT_EQ(read_file(dir.file("target")), "keep");

  auto own = File::open(dir.file("own"), OpenMode::kUpdateOwn);
  ASSERT_TRUE(own.ok());
  ASSERT_TRUE(own->write("abc", 3).ok());
  own->close();
  own = File::open(dir.file("own"), OpenMode::kUpdateOwn);  // kept, not truncated
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own->size(), 3u);
}

TEST(SharedLock, KeepsOutOnlyTheExclusiveLock) {
  testsupport::TempDir dir;
  auto made = File::create_unique(dir.path(), "~t", ".tmp");
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->named_by(made->host_path()));
  auto a = File::open(made->host_path(), OpenMode::kRead);
  auto b = File::open(made->host_path(), OpenMode::kRead);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(a->lock_shared(0, 1, 0s).ok());
  EXPECT_TRUE(b->lock_shared(0, 1, 0s).ok());
  EXPECT_FALSE(made->lock(0, 1, 0s).ok());
  a->close();
  b->close();
  EXPECT_TRUE(made->lock(0, 1, 0s).ok());
  auto c = File::open(made->host_path(), OpenMode::kRead);
  EXPECT_FALSE(c->lock_shared(0, 1, 0s).ok());
#ifndef _WIN32
  // On Windows the name of a removed file may stay until its last handle closes.
  std::filesystem::remove(made->host_path());
  EXPECT_FALSE(made->named_by(made->host_path()));
#endif
}

}  // namespace
}  // namespace platform
