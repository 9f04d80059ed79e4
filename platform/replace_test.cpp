// Whole-file replacement in steps, the run lock, links and leftovers.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>

#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

#ifndef _WIN32
// Permission bits and links made by any user: what the POSIX host keeps.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  // lstat reads the name itself, so a link left in place of the file would show its own bits and
  // not those of its target.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask drops the file type and keeps the permission bits along with set-id and sticky, so
  // the result compares directly with modes such as 0640.
  return st.st_mode & 07777;
}

TEST(Replacement, NameThatExistsIsNeverUsed) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.DAT"), "old");
  // What a killed run whose process id came round again left, in another
  // letter case, and a link another user made under the next name.
  const std::string pid = std::to_string(::getpid());
  testsupport::write_file(dir.file(".hangstat.dat." + pid + "-0.tmp"), "someone's");
  // The link dangles on purpose: opening a temporary file through it would create "victim", which
  // is checked for below.
  fs::create_symlink(dir.file("victim"), dir.file(".HANGSTAT.DAT." + pid + "-1.tmp"));
  ASSERT_TRUE(replace_file(dir.file("HANGSTAT.DAT"), "new").ok());
  EXPECT_EQ(testsupport::read_file(dir.file("HANGSTAT.DAT")), "new");
  EXPECT_EQ(testsupport::read_file(dir.file(".hangstat.dat." + pid + "-0.tmp")), "someone's");
  EXPECT_FALSE(testsupport::exists(dir.file("victim")));
  // The three names are the replaced file, the planted file and the planted link; a fourth would
  // be a temporary file left behind.
  EXPECT_EQ(testsupport::list_dir(dir.path()).size(), 3u);
}

TEST(Replacement, TemporaryFileIsNeverWiderThanTheOldFile) {
  for (unsigned mode : {0600u, 0640u, 0400u, 0644u}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("HANGSTAT.DAT"), "old");
    fs::permissions(dir.file("HANGSTAT.DAT"), fs::perms(mode));
    auto r = Replacement::begin(dir.file("HANGSTAT.DAT"));
    ASSERT_TRUE(r.ok()) << r.status().message();
    Names names = testsupport::list_dir(dir.path());
    ASSERT_EQ(names.size(), 2u);
    const std::string temp = dir.file(names[0] == "HANGSTAT.DAT" ? names[1] : names[0]);
    EXPECT_EQ(ModeOf(temp) & ~mode, 0u) << std::oct << ModeOf(temp);
    ASSERT_TRUE(r->write("new").ok());
    EXPECT_EQ(ModeOf(temp) & ~mode, 0u);
    ASSERT_TRUE(r->commit().ok());
    EXPECT_EQ(ModeOf(dir.file("HANGSTAT.DAT")), mode);
    EXPECT_EQ(testsupport::list_dir(dir.path()), Names{"HANGSTAT.DAT"});
  }
}

// A first table a root run makes is the board's; a replaced one keeps its owner.
TEST(Replacement, ANewFileTakesTheOwnerGivenAnOldOneKeepsItsOwn) {
  testsupport::TempDir dir;
  const Owner board{true, 65534, 100};
  const Owner made = ::geteuid() == 0 ? board : running_user();
  ASSERT_TRUE(replace_file(dir.file("HANGSTAT.DAT"), "first").ok());
  auto r = Replacement::begin(dir.file("NEW.DAT"), LinkPolicy::kReplaceTarget, board);
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_TRUE(r->write("new").ok());
  ASSERT_TRUE(r->commit().ok());
  EXPECT_EQ(file_facts(dir.file("NEW.DAT")).owner, made);
  r = Replacement::begin(dir.file("HANGSTAT.DAT"), LinkPolicy::kReplaceTarget, board);
  ASSERT_TRUE(r.ok() && r->write("again").ok() && r->commit().ok());
  EXPECT_EQ(file_facts(dir.file("HANGSTAT.DAT")).owner, running_user());
}

#endif  // _WIN32

TEST(Replacement, DirectoryThatTakesNoNewFileFailsAtTheStart) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.DAT"), "old");
  faults::disarm();
  // The first open from here on fails, so begin must report it before the caller has produced any
  // content.
  faults::arm({faults::Kind::kOpen, 1, EACCES});
  auto r = Replacement::begin(dir.file("HANGSTAT.DAT"));
  faults::disarm();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status().code, kPathFileAccess);
  EXPECT_EQ(testsupport::read_file(dir.file("HANGSTAT.DAT")), "old");
  EXPECT_EQ(testsupport::list_dir(dir.path()), Names{"HANGSTAT.DAT"});
}

TEST(Replacement, AbandonedOrDestroyedLeavesTheOldFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.DAT"), "old");
  {
    auto r = Replacement::begin(dir.file("HANGSTAT.DAT"));
    ASSERT_TRUE(r.ok());
    // Nothing commits, so the end of this scope runs the destructor, which abandons the
    // replacement and must take the half-written file with it.
    ASSERT_TRUE(r->write("half").ok());
  }
  EXPECT_EQ(testsupport::list_dir(dir.path()), Names{"HANGSTAT.DAT"});
  EXPECT_EQ(testsupport::read_file(dir.file("HANGSTAT.DAT")), "old");
}

#ifndef _WIN32
// A statistics file kept elsewhere through a link stays linked; a program
// file that is a link is replaced by a copy and the file it names is not
// written through.
TEST(Replacement, LinksAreFollowedOrReplacedAsAsked) {
  testsupport::TempDir board, store;
  testsupport::write_file(store.file("stats.dat"), "old");
  // The target is relative and is resolved from the directory of the link, which works because
  // both temporary directories share one parent.
  fs::create_symlink("../" + fs::path(store.path()).filename().string() + "/stats.dat",
                     board.file("HANGSTAT.DAT"));
  // The name is given in lower case while the link is in upper case, so the lookup must ignore
  // case before it follows the link.
  ASSERT_TRUE(replace_file(board.file("hangstat.dat"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(board.file("HANGSTAT.DAT")));
  EXPECT_EQ(testsupport::read_file(store.file("stats.dat")), "new");
  EXPECT_EQ(testsupport::list_dir(store.path()), Names{"stats.dat"});
  // The relative text of the link is joined to the directory holding it, and the ".." stays in the
  // result uncollapsed.
  EXPECT_EQ(link_target(board.file("HANGSTAT.DAT")),
            board.path() + "/../" + fs::path(store.path()).filename().string() + "/stats.dat");

  testsupport::write_file(store.file("installed"), "program");
  fs::permissions(store.file("installed"), fs::perms(0755));
  fs::create_symlink(store.file("installed"), board.file("prog"));
  // Here the link itself is replaced, so the new file stands in the board directory and the store
  // must stay as it was.
  ASSERT_TRUE(replace_file(board.file("prog"), "marked", LinkPolicy::kReplaceLink).ok());
  EXPECT_FALSE(fs::is_symlink(board.file("prog")));
  EXPECT_EQ(testsupport::read_file(board.file("prog")), "marked");
  // The bits come from the program the link led to; without them the copy could not be run.
  EXPECT_EQ(ModeOf(board.file("prog")), 0755u);
  EXPECT_EQ(testsupport::read_file(store.file("installed")), "program");
  EXPECT_EQ(link_to(store.path(), store.file("installed")), "");
}
#endif  // _WIN32

TEST(RunLock, OneHolderAtATimeAndTheFileIsNeverTruncatedOrRemoved) {
  testsupport::TempDir dir;
  auto first = RunLock::take(dir.file("HANGSTAT.LCK"));
  ASSERT_TRUE(first.ok()) << first.status().message();
  testsupport::write_file(dir.file("note"), "");
  // Another open file description, as another process has: refused at once.
  auto second = RunLock::take(dir.file("hangstat.lck"));
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.status().code, kPermissionDenied);
  { RunLock gone = std::move(first.value()); }
  // The holder is gone but its file must remain. Five bytes are put in so that the size check
  // below can tell whether taking the lock again truncated it.
  std::filesystem::resize_file(dir.file("HANGSTAT.LCK"), 5);
  auto third = RunLock::take(dir.file("HANGSTAT.LCK"));
  EXPECT_TRUE(third.ok());
  EXPECT_EQ(fs::file_size(dir.file("HANGSTAT.LCK")), 5u);
  EXPECT_EQ(testsupport::list_dir(dir.path()), (Names{"HANGSTAT.LCK", "note"}));
}

#ifndef _WIN32
TEST(RunLock, LinkInThePlaceOfTheLockFileIsRefused) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("target"), "keep");
  fs::create_symlink(dir.file("target"), dir.file("HANGSTAT.LCK"));
  // Taking the lock through a link would lock, and perhaps alter, a file of someone else's
  // choosing, so even a link to an existing file is refused.
  auto lock = RunLock::take(dir.file("HANGSTAT.LCK"));
  EXPECT_FALSE(lock.ok());
  EXPECT_EQ(lock.status().code, kPathFileAccess);
  fs::remove(dir.file("HANGSTAT.LCK"));
  // A dangling link is the second case: an open that creates files would make "nowhere" through
  // it.
  fs::create_symlink(dir.file("nowhere"), dir.file("HANGSTAT.LCK"));
  EXPECT_FALSE(RunLock::take(dir.file("HANGSTAT.LCK")).ok());
  EXPECT_FALSE(testsupport::exists(dir.file("nowhere")));
  EXPECT_EQ(testsupport::read_file(dir.file("target")), "keep");
}
#endif  // _WIN32

TEST(RunLock, ALockFileWithAnotherNameIsRefusedAndANewOneTakesTheBoardsOwner) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("HANGSTAT.LCK"), "");
  fs::create_hard_link(dir.file("HANGSTAT.LCK"), dir.file("elsewhere"));
  auto lock = RunLock::take(dir.file("HANGSTAT.LCK"));
  EXPECT_EQ(lock.status().code, kPathFileAccess);
  EXPECT_EQ(lock.status().sys, EMLINK);
  fs::remove(dir.file("elsewhere"));
  EXPECT_TRUE(RunLock::take(dir.file("HANGSTAT.LCK")).ok());
#ifndef _WIN32
  // Only the file it makes is given away, and only by root.
  const Owner board{true, 65534, 100};
  EXPECT_TRUE(RunLock::take(dir.file("HANGSTAT.LCK"), board).ok());
  EXPECT_EQ(file_facts(dir.file("HANGSTAT.LCK")).owner, running_user());
  EXPECT_TRUE(RunLock::take(dir.file("NEW.LCK"), board).ok());
  EXPECT_EQ(file_facts(dir.file("NEW.LCK")).owner, ::geteuid() == 0 ? board : running_user());
#endif
}

TEST(RemoveTemporaries, OnlyThisUsersFilesOfTheNameGiven) {
  testsupport::TempDir dir;
  // Not temporaries of HANGSTAT.DAT, whatever a looser match would take:
  // other programs' (one maybe held open by them), no number, a wildcard.
  Names foreign = {".HANGSTAT.DAT.tmp",         ".HANGSTAT.DAT.12x.tmp", ".OTHER.DAT.12-3.tmp",
                   ".USERS.BBS.4711.tmp",       ".notes.txt.20240101-1.tmp", "HANGSTAT.DAT",
                   "HANGSTAT.DAT.12-3.tmp"};
#ifndef _WIN32  // no such name there
  foreign.push_back(".H*.12-3.tmp");
#endif
  for (const auto& name : foreign) testsupport::write_file(dir.file(name), "");
  for (const char* name : {".HANGSTAT.DAT.123-0.tmp", ".hangstat.dat.9.tmp"})
    testsupport::write_file(dir.file(name), "left");
  // Our names, but no regular file of ours: named, not removed.
  Names named = {".HANGSTAT.DAT.5-0.tmp"};
  fs::create_directory(dir.file(".HANGSTAT.DAT.5-0.tmp"));
#ifndef _WIN32
  fs::create_symlink(dir.file("nowhere"), dir.file(".HANGSTAT.DAT.7-1.tmp"));
  named.push_back(".HANGSTAT.DAT.7-1.tmp");
  if (::geteuid() == 0) {
    testsupport::write_file(dir.file(".HANGSTAT.DAT.8-1.tmp"), "another user's");
    ASSERT_EQ(::chown(dir.file(".HANGSTAT.DAT.8-1.tmp").c_str(), 65534, 65534), 0);
    named.push_back(".HANGSTAT.DAT.8-1.tmp");
  }
#endif
  std::sort(named.begin(), named.end());

  EXPECT_EQ(remove_temporaries(dir.path(), "*").removed, 0);
  const Leftovers swept = remove_temporaries(dir.path(), "HANGSTAT.DAT");
  EXPECT_EQ(swept.removed, 2);
  Names left;
  for (const auto& name : named) left.push_back(dos_to_host(dir.file(name)));
  EXPECT_EQ(swept.left, left);
  Names want = foreign;
  want.insert(want.end(), named.begin(), named.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(testsupport::list_dir(dir.path()), want);
}

}  // namespace
}  // namespace platform
