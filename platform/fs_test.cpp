// Naming a file exclusively, opens that take regular files only, shared
// locks, and reading a directory once.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/paths.h"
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

#ifndef _WIN32
// What a program may take for a file of its own beside a base or a board.
TEST(OpenMode, FilesOfOursAreRegularSingleNamedAndNoLinks) {
  testsupport::TempDir dir;
  write_file(dir.file("target"), "keep");
  write_file(dir.file("mine"), "mine");
  std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
  std::filesystem::create_hard_link(dir.file("target"), dir.file("second"));
  std::filesystem::create_directory(dir.file("dir"));
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "pipe"}, dir.path()).exit_code, 0);
  const std::map<std::string, int> refused = {
      {"link", ELOOP}, {"LINK", ELOOP}, {"second", EMLINK}, {"pipe", EACCES}, {"dir", EISDIR}};
  for (OpenMode mode : {OpenMode::kReadOwn, OpenMode::kReadWriteOwn, OpenMode::kUpdateOwn}) {
    for (const auto& [name, sys] : refused) {
      Status s = File::open(dir.file(name), mode).status();
      EXPECT_EQ(s.code, kPathFileAccess) << name;
      EXPECT_EQ(s.sys, sys) << name;
    }
    EXPECT_TRUE(File::open(dir.file("MINE"), mode).ok());
  }
  EXPECT_EQ(File::open(dir.file("none"), OpenMode::kReadWriteOwn).status().code, kFileNotFound);
  EXPECT_EQ(read_file(dir.file("target")), "keep");

  const FileFacts link = entry_facts(dir.file("link"));
  EXPECT_TRUE(link.exists && link.link && !link.regular);
  EXPECT_TRUE(file_facts(dir.file("link")).regular);
  EXPECT_FALSE(file_facts(dir.file("link")).link);
  EXPECT_FALSE(entry_facts(dir.file("gone")).exists);
}

TEST(Owner, AFileMadeByRootTakesTheBoardsOwner) {
  testsupport::TempDir dir;
  auto f = File::open(dir.file("new"), OpenMode::kCreateExclusive);
  ASSERT_TRUE(f.ok());
  const Owner me = running_user();
  ASSERT_TRUE(me.known);
  EXPECT_EQ(f->facts()->owner, me);
  EXPECT_EQ(file_facts(dir.file("new")).owner, me);
  const Owner board{true, 65534, 65534};
  ASSERT_TRUE(f->take_owner(board).ok());
  // Only root can give a file away; for anyone else the call changes nothing.
  EXPECT_EQ(f->facts()->owner, me.user == 0 ? board : me);
  ASSERT_TRUE(f->take_owner(Owner{}).ok());  // an unknown owner changes nothing
  EXPECT_EQ(f->facts()->owner, me.user == 0 ? board : me);
  if (me.user == 0) {
    faults::disarm();
    faults::arm({faults::Kind::kChown, 1, EPERM});
    EXPECT_EQ(f->take_owner(me).sys, EPERM);
    faults::disarm();
  }
}
#endif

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

// One reading gives every entry, says which are normal files without being
// asked, and sizes only the normal files it was asked about.
TEST(ListDirectory, SizesOnlyWhatIsAskedAndKnowsTheKindOfEveryEntry) {
  testsupport::TempDir dir;
  write_file(dir.file("1.msg"), std::string(200, 'x'));
  write_file(dir.file("2.MSG"), std::string(7, 'x'));
  write_file(dir.file("notes.txt"), std::string(50, 'x'));
  std::filesystem::create_directory(dir.file("3.msg"));
#ifndef _WIN32  // links and FIFOs are this host's own
  std::filesystem::create_symlink(dir.file("1.msg"), dir.file("4.msg"));
  std::filesystem::create_symlink(dir.file("missing"), dir.file("5.msg"));
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "6.msg"}, dir.path()).exit_code, 0);
#endif
  faults::disarm();
  std::map<std::string, int> asked;
  auto listed = list_directory(dir.path(), [&](const std::string& name) {
    ++asked[name];
    return wildcard_match("*.msg", name);
  });
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(faults::calls(faults::Kind::kList), 1);
  struct Want {
    bool normal;
    std::uint64_t size;
  };
  std::map<std::string, Want> want = {
      {"1.msg", {true, 200}}, {"2.MSG", {true, 7}}, {"notes.txt", {true, 0}}, {"3.msg", {false, 0}}};
  std::map<std::string, int> want_asked = {{"1.msg", 1}, {"2.MSG", 1}, {"notes.txt", 1}};
#ifndef _WIN32
  want["4.msg"] = {true, 200};  // a link counts as the file it names
  want["5.msg"] = {false, 0};
  want["6.msg"] = {false, 0};
  want_asked["4.msg"] = 1;
#endif
  std::map<std::string, Want> got;
  for (const ListedEntry& e : listed->entries) got[e.name] = {e.normal, e.size};
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    EXPECT_EQ(got[name].normal, w.normal) << name;
    EXPECT_EQ(got[name].size, w.size) << name;
  }
  // Asked once about each normal file, and about nothing else.
  EXPECT_EQ(asked, want_asked);

  // Without a question nothing is sized.
  listed = list_directory(dir.path());
  ASSERT_TRUE(listed.ok());
  for (const ListedEntry& e : listed->entries) EXPECT_EQ(e.size, 0u) << e.name;
}

TEST(ListDirectory, MissingIsEmptyAndAFailedReadIsNoEmptyDirectory) {
  testsupport::TempDir dir;
  write_file(dir.file("1.msg"), "x");
  for (const std::string& path : {dir.file("missing"), dir.file("missing/deeper")}) {
    auto listed = list_directory(path);
    ASSERT_TRUE(listed.ok()) << path;
    EXPECT_TRUE(listed->entries.empty()) << path;
  }
  faults::disarm();
  ASSERT_TRUE(faults::parse("list:1:EIO"));
  auto failed = list_directory(dir.path());
  EXPECT_EQ(failed.status().code, kDeviceIo);
  faults::arm({faults::Kind::kList, 2, EMFILE});
  EXPECT_EQ(list_directory(dir.path()).status().code, kTooManyFiles);
  // find_files keeps its contract: what cannot be read finds nothing.
  faults::arm({faults::Kind::kList, 3, EIO});
  EXPECT_TRUE(find_files(dir.path(), "*.msg").empty());
  faults::disarm();
  EXPECT_EQ(find_files(dir.path(), "*.MSG").size(), 1u);
}

// A listing answers a DOS name as an open would: the exact name first, else
// the first match in byte order without regard to ASCII case.
TEST(ListDirectory, FindTakesTheExactNameElseTheFirstSpellingInByteOrder) {
  DirListing listing;
  for (const char* name : {"7.mSG", "7.Msg", "8.msg", "8.MSG", "\xe9.msg"})
    listing.entries.push_back({name});
  const struct {
    const char* name;
    const char* found;  // null: none
  } cases[] = {
      {"7.msg", "7.Msg"}, {"7.mSG", "7.mSG"}, {"8.msg", "8.msg"},    {"8.Msg", "8.MSG"},
      {"9.msg", nullptr}, {"7.ms", nullptr},  {"\xc9.msg", nullptr},  // ASCII case only
  };
  for (const auto& c : cases) {
    const ListedEntry* e = listing.find(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(e, nullptr) << c.name;
    } else {
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->name, c.found) << c.name;
    }
  }
}

#ifndef _WIN32  // there the host itself matches names without regard to case
// A name with few letters is looked for in its other cases one spelling at a
// time, a longer one in a reading of the directory: both find the entry a
// reading finds, and neither is a fault point of its own (the host that
// matches case itself reads nothing for it).
TEST(LetterCase, FewLettersAreProbedAndFindWhatAReadingFinds) {
  testsupport::TempDir dir;
  for (const char* name : {"7.mSG", "7.Msg", "12.MSG", "Hangstat.Cfg"})
    write_file(dir.file(name), name);
  const struct {
    const char* written;
    const char* found;
  } cases[] = {
      {"7.msg", "7.Msg"},
      {"7.MSG", "7.Msg"},
      {"12.msg", "12.MSG"},
      {"13.msg", "13.msg"},  // none: kept as written
      {"HANGSTAT.CFG", "Hangstat.Cfg"},
      {"HANGSTAT.DAT", "HANGSTAT.DAT"},
  };
  for (const auto& c : cases) {
    faults::disarm();
    EXPECT_EQ(name_part(resolve_path(dir.path() + "\\" + c.written)), c.found) << c.written;
    EXPECT_EQ(faults::calls(faults::Kind::kList), 0) << c.written;
  }
  // An exclusive naming still meets the name in another case.
  write_file(dir.file("new.tmp"), "new");
  EXPECT_EQ(rename_exclusive(dir.file("new.tmp"), dir.file("12.msg")).sys, EEXIST);
  EXPECT_EQ(read_file(dir.file("12.MSG")), "12.MSG");
}
#endif

// A new file named in a directory already read passes over every name the
// reading holds in any case, and still meets one made since.
TEST(CreateUnique, TakesANameNeitherTheListingNorTheDirectoryHolds) {
  testsupport::TempDir dir;
  auto listed = list_directory(dir.path());
  ASSERT_TRUE(listed.ok());
  faults::disarm();
  auto first = File::create_unique(*listed, "~t", ".tmp");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(faults::calls(faults::Kind::kList), 0);
  // The next names the count gives: one held by the listing in another case,
  // one made on disk since the reading.
  const std::string name = name_part(first->host_path());
  const std::string stem = name.substr(0, name.find('-') + 1);
  const int n = std::stoi(name.substr(stem.size()));
  listed->entries.push_back({"~T" + stem.substr(2) + std::to_string(n + 1) + ".TMP"});
  write_file(dir.file(stem + std::to_string(n + 2) + ".tmp"), "theirs");
  auto made = File::create_unique(*listed, "~t", ".tmp");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(name_part(made->host_path()), stem + std::to_string(n + 3) + ".tmp");
  EXPECT_EQ(read_file(dir.file(stem + std::to_string(n + 2) + ".tmp")), "theirs");
}

}  // namespace
}  // namespace platform
