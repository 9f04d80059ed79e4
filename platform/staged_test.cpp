// Files that take their name only once whole, and the directories of one run.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::write_file;
using Names = std::vector<std::string>;

#ifdef _WIN32
// Exercises StagedFile and the per-run directory functions on real temporary directories, checking
// names, contents and, off Windows, permission bits. Each staged test that gets past create takes
// the File out, writes through WriteAll, then either commits or lets both objects go out of scope.
// The directory listing afterwards shows whether a temporary was left behind. Names built from
// getpid() are made to collide with the first name the code under test would pick.
int getpid() {
  return ::_getpid();
}
#else
// Masks off the file type bits so that results compare directly with octal modes. A failed stat
// gives 0, which matches no mode expected here.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

Status WriteAll(File& file, const std::string& bytes) {
  auto n = file.write(bytes.data(), bytes.size());
  return n.ok() ? Status{} : n.status();
}

TEST(StagedFile, TakesTheNameWholeWithTheOldModeAndNeverUsesANameThatExists) {
  testsupport::TempDir dir;
  write_file(dir.file("Report.txt"), "old");
#ifndef _WIN32
  ::chmod(dir.file("Report.txt").c_str(), 0640);
#endif
  // A file already holding the first temporary name stays as it is.
  const std::string taken = ".new-" + std::to_string(getpid()) + "-1-Report.txt";
  write_file(dir.file(taken), "someone's");

  // The target is spelled in another letter case than the file on disk, so commit has to replace
  // Report.txt, not add REPORT.TXT beside it.
  auto staged = StagedFile::create(dir.file("REPORT.TXT"), ".new-");
  ASSERT_TRUE(staged.ok()) << staged.status().message();
  EXPECT_NE(staged->temp_path(), dir.file(taken));
#ifndef _WIN32
  // The temporary stays private to its owner while it is written; the old file's 0640 must be in
  // place after commit.
  EXPECT_EQ(ModeOf(staged->temp_path()), 0600u);
#endif
  File file = staged->take_file();
  ASSERT_TRUE(WriteAll(file, "new report").ok());
  EXPECT_EQ(read_file(dir.file("Report.txt")), "old");
  ASSERT_TRUE(staged->commit(file).ok());

  EXPECT_EQ(read_file(dir.file("Report.txt")), "new report");
#ifndef _WIN32
  EXPECT_EQ(ModeOf(dir.file("Report.txt")), 0640u);
#endif
  EXPECT_EQ(read_file(dir.file(taken)), "someone's");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{taken, "Report.txt"}));
}

TEST(StagedFile, NotCommittedLeavesTheOldFileAndNoTemporary) {
  testsupport::TempDir dir;
  write_file(dir.file("a.txt"), "old");
  {
    auto staged = StagedFile::create(dir.file("a.txt"), ".new-");
    ASSERT_TRUE(staged.ok());
    // Declared after staged, so it is destroyed first: the handle is closed before the uncommitted
    // staged file goes.
    File file = staged->take_file();
    ASSERT_TRUE(WriteAll(file, "half").ok());
  }
  EXPECT_EQ(read_file(dir.file("a.txt")), "old");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
}

#ifndef _WIN32
TEST(StagedFile, ALinkStaysALinkAndTheFileItNamesIsReplaced) {
  testsupport::TempDir dir, elsewhere;
  write_file(elsewhere.file("real.txt"), "old");
  fs::create_symlink(elsewhere.file("real.txt"), dir.file("a.txt"));
  auto staged = StagedFile::create(dir.file("a.txt"), ".new-");
  ASSERT_TRUE(staged.ok());
  File file = staged->take_file();
  ASSERT_TRUE(WriteAll(file, "new").ok());
  ASSERT_TRUE(staged->commit(file).ok());
  // A rename onto the link's own path would leave a regular file here and the old text in
  // real.txt.
  EXPECT_TRUE(fs::is_symlink(dir.file("a.txt")));
  EXPECT_EQ(read_file(elsewhere.file("real.txt")), "new");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"real.txt"});
}
#endif  // _WIN32

TEST(StagedFile, ADirectoryInTheTargetsPlaceIsRefusedBeforeAnythingIsWritten) {
  testsupport::TempDir dir;
  fs::create_directory(dir.file("a.txt"));
  auto staged = StagedFile::create(dir.file("a.txt"), ".new-");
  // An unexpected success would carry kOk, so this comparison fails then too.
  EXPECT_EQ(staged.status().code, kPathFileAccess);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"a.txt"});
}

// ---- a replaced file keeps its owner, or is written in place ---------------

using Way = StagedFile::Way;

// Stages `bytes` over `path` and commits: the way it took, or -1.
int StageAndCommit(const std::string& path, const std::string& bytes, const Owner& owner = {}) {
  auto staged = StagedFile::create(path, ".new-", owner);
  if (!staged.ok()) return -1;
  File file = staged->take_file();
  if (!WriteAll(file, bytes).ok() || !staged->commit(file).ok()) return -1;
  return static_cast<int>(staged->way());
}

// A folder that takes no new file, refused in this process by the fault
// plans (root ignores permission bits): the old file is written in place.
TEST(StagedFile, WhereNoNewFileCanBeMadeTheOldOneIsWrittenInPlace) {
  const struct {
    const char* what;
    faults::Plan plan;
    bool old_file;
    int links;
    int way;  // -1: refused
  } cases[] = {
      {"refused", {faults::Kind::kOpen, 1, EACCES}, true, 1, int(Way::kInPlaceNoNewFile)},
      {"not permitted", {faults::Kind::kOpen, 1, EPERM}, true, 1, int(Way::kInPlaceNoNewFile)},
      {"no old file", {faults::Kind::kOpen, 1, EACCES}, false, 0, -1},
      {"full", {faults::Kind::kOpen, 1, ENOSPC}, true, 1, -1},
#ifndef _WIN32  // hard links are counted on POSIX only
      {"another name", {faults::Kind::kOpen, 1, EACCES}, true, 2, -1},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string old = "last night's report, longer than the new one";
    if (c.old_file) write_file(dir.file("SYSOP.RPT"), old);
    if (c.links > 1) fs::create_hard_link(dir.file("SYSOP.RPT"), dir.file("OTHER.RPT"));
    const auto before = c.old_file ? fs::hard_link_count(dir.file("SYSOP.RPT")) : 0;
    faults::disarm();
    faults::arm(c.plan);
    const int way = StageAndCommit(dir.file("SYSOP.RPT"), "new report");
    faults::disarm();
    EXPECT_EQ(way, c.way);
    if (c.way >= 0) {
      EXPECT_EQ(read_file(dir.file("SYSOP.RPT")), "new report");
    } else if (c.old_file) {
      EXPECT_EQ(read_file(dir.file("SYSOP.RPT")), old);
      EXPECT_EQ(fs::hard_link_count(dir.file("SYSOP.RPT")), before);
    }
    Names want;
    if (c.links > 1) want.push_back("OTHER.RPT");
    if (c.old_file) want.push_back("SYSOP.RPT");
    EXPECT_EQ(list_dir(dir.path()), want);
  }
}

#ifndef _WIN32
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr gid_t kUsers = 100;

struct Owned {
  unsigned mode = 0;
  uid_t user = 0;
  gid_t group = 0;
  ino_t inode = 0;
  bool operator==(const Owned&) const = default;
};
Owned OwnedOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino};
}
void Own(const std::string& path, uid_t user, gid_t group, unsigned mode) {
  ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Runs `step` in a child process as nobody, with `groups` as its other
// groups: the child's exit status (100 when it could not become nobody).
int AsNobody(const std::vector<gid_t>& groups, const std::function<int()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNogroup) != 0 ||
        ::setuid(kNobody) != 0)
      ::_exit(100);
    ::_exit(step() & 0xff);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST(StagedFile, AsRootTheNewFileTakesTheOldOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  testsupport::TempDir dir;
  write_file(dir.file("HANGSTAT.MEC"), "old");
  Own(dir.file("HANGSTAT.MEC"), kNobody, kNogroup, 0640);
  const Owned before = OwnedOf(dir.file("HANGSTAT.MEC"));
  EXPECT_EQ(StageAndCommit(dir.file("HANGSTAT.MEC"), "new"), int(Way::kRenamed));
  Owned after = OwnedOf(dir.file("HANGSTAT.MEC"));
  const ino_t renamed = after.inode;
  EXPECT_NE(renamed, before.inode);
  after.inode = before.inode;
  EXPECT_EQ(after, before);
  EXPECT_EQ(read_file(dir.file("HANGSTAT.MEC")), "new");

  // No old file: the owner the caller names for a new one.
  EXPECT_EQ(StageAndCommit(dir.file("SYSOP.RPT"), "new", {true, kNobody, kUsers}),
            int(Way::kRenamed));
  EXPECT_EQ(OwnedOf(dir.file("SYSOP.RPT")).user, kNobody);
  EXPECT_EQ(OwnedOf(dir.file("SYSOP.RPT")).group, kUsers);

  // An owner the file system will not give: written in place, as it was.
  faults::disarm();
  faults::arm({faults::Kind::kChown, 1, EPERM});
  EXPECT_EQ(StageAndCommit(dir.file("HANGSTAT.MEC"), "again"), int(Way::kInPlaceOwnerNotKept));
  faults::disarm();
  EXPECT_EQ(OwnedOf(dir.file("HANGSTAT.MEC")).inode, renamed);
  EXPECT_EQ(OwnedOf(dir.file("HANGSTAT.MEC")).user, kNobody);
  EXPECT_EQ(read_file(dir.file("HANGSTAT.MEC")), "again");
  EXPECT_EQ(list_dir(dir.path()), (Names{"HANGSTAT.MEC", "SYSOP.RPT"}));
}

// Run as another user than root, the way a board's own runs go.
TEST(StagedFile, AnotherUserKeepsOwnerAndGroupOrWritesInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up another user's files";
  const struct {
    const char* what;
    uid_t folder;  // the folder's owner, mode 755
    bool old_file;
    uid_t user;
    gid_t group;
    unsigned mode;
    std::vector<gid_t> groups;  // the runner's other groups
    int way;                    // -1: refused
  } cases[] = {
      {"a folder the BBS owns", 0, true, kNobody, kNogroup, 0644, {}, int(Way::kInPlaceNoNewFile)},
      {"no old file there", 0, false, 0, 0, 0, {}, -1},
      {"another user's file", kNobody, true, 0, 0, 0666, {}, int(Way::kInPlaceOwnerNotKept)},
      {"a group he is not in", kNobody, true, kNobody, 0, 0664, {},
       int(Way::kInPlaceOwnerNotKept)},
      {"a group he is in", kNobody, true, kNobody, kUsers, 0640, {kUsers}, int(Way::kRenamed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string folder = dir.file("RPT"), report = dir.file("RPT/SYSOP.RPT");
    fs::create_directory(folder);
    Own(folder, c.folder, 0, 0755);
    Owned before;
    if (c.old_file) {
      write_file(report, "last night's report, longer than the new one");
      Own(report, c.user, c.group, c.mode);
      before = OwnedOf(report);
    }
    EXPECT_EQ(AsNobody(c.groups, [&] { return StageAndCommit(report, "new report"); }),
              c.way < 0 ? 255 : c.way);
    if (!c.old_file) {
      EXPECT_FALSE(fs::exists(report));
      continue;
    }
    EXPECT_EQ(read_file(report), "new report");
    Owned after = OwnedOf(report);
    if (c.way == int(Way::kRenamed)) {
      EXPECT_NE(after.inode, before.inode);
      after.inode = before.inode;
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(list_dir(folder), Names{"SYSOP.RPT"});
  }
}
#endif  // _WIN32

TEST(PrivateDirectory, NewModeSevenHundredAndRemovedWithoutFollowingLinks) {
  testsupport::TempDir dir, elsewhere;
  write_file(elsewhere.file("keep"), "keep");
  const std::string first = ".run-" + std::to_string(getpid()) + "-1";
  fs::create_directory(dir.file(first));  // an older run's, by a recycled id

  auto made = make_private_directory(dir.path(), ".run-");
  ASSERT_TRUE(made.ok());
  EXPECT_NE(*made, dir.file(first));
  write_file(*made + "/quiller.cfg", "x");
#ifndef _WIN32
  EXPECT_EQ(ModeOf(*made), 0700u);
  // One link lies inside the run directory and must go without its target being touched; the other
  // only fits the prefix and must be neither listed nor removed.
  fs::create_symlink(elsewhere.path(), *made + "/link");
  fs::create_directory_symlink(elsewhere.path(), dir.file(".run-link"));
#endif

  EXPECT_EQ(own_entries(dir.path(), ".run-", true),
            (std::vector<std::string>{dos_to_host(dir.file(first)), dos_to_host(*made)}));
  EXPECT_TRUE(remove_private_directory(*made).ok());
  EXPECT_FALSE(fs::exists(*made));
#ifndef _WIN32
  EXPECT_EQ(remove_private_directory(dir.file(".run-link")).code, kPathFileAccess);
  EXPECT_TRUE(fs::is_symlink(dir.file(".run-link")));
#endif
  EXPECT_EQ(read_file(elsewhere.file("keep")), "keep");
  // A directory that is already gone counts as removed, so cleanup can be repeated.
  EXPECT_TRUE(remove_private_directory(dir.file("gone")).ok());
}

}  // namespace
}  // namespace platform
