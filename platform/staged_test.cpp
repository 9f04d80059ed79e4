// Files that take their name only once whole, and the directories of one run.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/paths.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::write_file;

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
