// Every host call that changes the disk answers the fault plans, and the
// paths the programs hand in are DOS paths.
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

using faults::Kind;
using testsupport::list_dir;
using testsupport::read_file;
using testsupport::write_file;

// Fault plans are set through free functions and outlive a test, so they are cleared on both sides
// of it; a plan left armed would fail host calls in whichever test runs next.
class Hooks : public ::testing::Test {
 protected:
  void SetUp() override { faults::disarm(); }
  void TearDown() override { faults::disarm(); }
  // The 1 picks the first call of that kind, so a call made after it goes through unless a new
  // plan is armed.
  void FailFirst(Kind kind, int error = EIO) { faults::arm({kind, 1, error}); }
  testsupport::TempDir dir;
};

TEST_F(Hooks, EachCallOfAFileFailsWhenItsKindIsPlanned) {
  write_file(dir.file("a.dat"), "0123456789");
  auto file = File::open(dir.file("a.dat"), OpenMode::kReadWrite);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->lock(0, 4).ok());

  // sys_truncate() asks the plan before it calls ftruncate, so a refused call leaves the ten bytes
  // as they were.
  FailFirst(Kind::kTruncate);
  EXPECT_EQ(file->truncate(2).sys, EIO);
  EXPECT_EQ(read_file(dir.file("a.dat")), "0123456789");
  FailFirst(Kind::kTell);
  EXPECT_EQ(file->tell().status().sys, EIO);
  FailFirst(Kind::kUnlock);
  EXPECT_EQ(file->unlock(0, 4).sys, EIO);
  // The truncate count is still 1 after two more plans were armed: arming one kind must not reset
  // the count of another.
  EXPECT_EQ(faults::calls(Kind::kTruncate), 1);
  EXPECT_EQ(faults::calls(Kind::kTell), 1);
  EXPECT_EQ(faults::calls(Kind::kUnlock), 1);

  // Past the planned call, each works again.
  EXPECT_TRUE(file->truncate(2).ok());
  // Neither the lock nor the truncation moves the file position, so it is still where the open
  // left it.
  EXPECT_EQ(*file->tell(), 0u);
  EXPECT_TRUE(file->unlock(0, 4).ok());
  EXPECT_EQ(read_file(dir.file("a.dat")), "01");
}

TEST_F(Hooks, NewKindsAreNamedInPlans) {
  ASSERT_TRUE(faults::parse("truncate:1:ENOSPC,tell:1:EIO,unlock:2:EIO,chmod:1:EPERM,chown:1:EIO"));
  write_file(dir.file("a.dat"), "abc");
  auto file = File::open(dir.file("a.dat"), OpenMode::kReadWrite);
  ASSERT_TRUE(file.ok());
  // No arm() follows parse(), so parsing alone puts the plans in force.
  EXPECT_EQ(file->truncate(0).code, kDiskFull);
  // The old kinds and their syntax are as they were.
  faults::disarm();
  ASSERT_TRUE(faults::parse("write:1:short,open:2:EACCES:always,lockwait:5"));
  EXPECT_FALSE(faults::parse("mkdirs:1:EIO"));
}

TEST_F(Hooks, ModeOfAReplacedFileAnswersTheChmodPlan) {
  write_file(dir.file("keep.dat"), "old");
  FailFirst(Kind::kChmod, EPERM);
  // The mode has to be set before the rename. A refusal then leaves the old text under the name,
  // and the listing shows that no temporary file stays behind.
  EXPECT_EQ(replace_file(dir.file("keep.dat"), "new").sys, EPERM);
  EXPECT_EQ(read_file(dir.file("keep.dat")), "old");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"keep.dat"}));
}

TEST_F(Hooks, MakingADirectoryAnswersTheOpenPlan) {
  FailFirst(Kind::kOpen, EACCES);
  EXPECT_EQ(make_directory(dir.file("Mail")).code, kPathFileAccess);
  EXPECT_FALSE(is_directory(dir.file("Mail")));
  EXPECT_TRUE(make_directory(dir.file("Mail")).ok());
}

// A rename is durable only once its directory is: a failing directory sync is
// reported, not dropped.
TEST_F(Hooks, FailedDirectorySyncIsReported) {
  write_file(dir.file("REPORT.TXT"), "old");
  auto staged = StagedFile::create(dir.file("REPORT.TXT"), ".st-");
  ASSERT_TRUE(staged.ok());
  File out = staged->take_file();
  ASSERT_TRUE(out.write_whole("new", 3).ok());
  // The first sync is the file's own, the second its directory's.
  faults::arm({Kind::kSync, 2, EIO});
  // commit() syncs the file, renames it and then syncs the directory. The error arrives after the
  // rename, so the new text is already in place and a caller must not take the failure to mean the
  // old file survived.
  EXPECT_EQ(staged->commit(out).sys, EIO);
  EXPECT_EQ(read_file(dir.file("REPORT.TXT")), "new");

  write_file(dir.file("new.tmp"), "msg");
  faults::disarm();
  // rename_exclusive() does not sync the file itself, so here the first sync is already the
  // directory's.
  faults::arm({Kind::kSync, 1, EIO});
  EXPECT_EQ(rename_exclusive(dir.file("new.tmp"), dir.file("1.msg")).sys, EIO);
  EXPECT_EQ(read_file(dir.file("1.msg")), "msg");
}

TEST_F(Hooks, RemovesOfCleanUpAnswerTheRemovePlan) {
  write_file(dir.file("keep.dat"), "old");
  {
    auto staged = StagedFile::create(dir.file("keep.dat"), ".st-");
    ASSERT_TRUE(staged.ok());
    // Armed inside the scope so that the plan is in force when the staged file is destroyed.
    FailFirst(Kind::kRemove);
  }  // not committed: its temporary file is removed, or the plan stops that
  EXPECT_EQ(faults::calls(Kind::kRemove), 1);
  // The refused removal leaves the temporary file next to keep.dat, which makes two entries.
  EXPECT_EQ(list_dir(dir.path()).size(), 2u);
}

TEST_F(Hooks, ShortWholeWriteIsADiskFull) {
  auto file = File::open(dir.file("a.dat"), OpenMode::kCreate);
  ASSERT_TRUE(file.ok());
  // The error is 0 because the call is to succeed with half its bytes: 6 are asked for and 3 are
  // written.
  faults::arm({Kind::kWrite, 1, 0, /*short_transfer=*/true});
  Status s = file->write_whole("abcdef", 6);
  EXPECT_EQ(s.code, kDiskFull);
  EXPECT_EQ(s.path, file->host_path());
  EXPECT_TRUE(file->write_whole("gh", 2).ok());
}

// The record of one run as "op name" lines: the name is the last part of
// the call's first path, "(ours)" for the temporary names that carry a
// process id, and none for a directory's sync.
std::vector<std::string> recorded_ops(const std::string& record) {
  std::vector<std::string> out;
  std::istringstream in(read_file(record));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    if (fields.size() < 3) continue;
    std::string name = name_part(fields[2]);
    if (name.starts_with(".")) name = "(ours)";
    out.push_back(fields[1] == "dsync" ? fields[1] : fields[1] + " " + name);
  }
  return out;
}

// One fixed run of the layer's calls under one fault plan, recorded: the
// calls of each kind and the changes recorded are the same on every host,
// the planned failure included.
TEST_F(Hooks, OneRunCountsAndRecordsTheSameOnEveryHost) {
  write_file(dir.file("old.dat"), "old");
  write_file(dir.file("from.tmp"), "msg");
  testsupport::TempDir rec;
  faults::arm({Kind::kWrite, 2, ENOSPC});
  {
    testsupport::ScopedEnv recording("PLATFORM_RECORD", rec.file("calls"));
    ASSERT_TRUE(make_directory(dir.file("Sub")).ok());
    auto file = File::open(dir.file("SUB/new.dat"), OpenMode::kCreate);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file->write_whole("abcdef", 6).ok());
    EXPECT_EQ(file->write_at(2, "XY", 2).status().sys, ENOSPC);
    char buf[4];
    EXPECT_EQ(*file->read_at(0, buf, 4), 4u);
    EXPECT_TRUE(file->seek(1).ok());
    EXPECT_EQ(*file->tell(), 1u);
    EXPECT_TRUE(file->truncate(3).ok());
    EXPECT_TRUE(file->lock(0, 1).ok());
    EXPECT_TRUE(file->unlock(0, 1).ok());
    EXPECT_TRUE(file->sync().ok());
    EXPECT_TRUE(file->close().ok());
    EXPECT_TRUE(replace_file(dir.file("old.dat"), "new").ok());
    EXPECT_TRUE(rename_exclusive(dir.file("from.tmp"), dir.file("to.msg")).ok());
    auto listed = list_directory(dir.path());
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->entries.size(), 3u);
    EXPECT_TRUE(remove_file(dir.file("to.msg")).ok());
    auto own = make_private_directory(dir.path(), ".p-");
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(File::open(*own + "/x", OpenMode::kCreate).ok());
    EXPECT_TRUE(remove_private_directory(*own).ok());
    EXPECT_TRUE(RunLock::take(dir.file("run.lck")).ok());
  }
  const Owner me = running_user();
  const int chown = me.known && me.user == 0 ? 1 : 0;  // root gives a new file the old owner
  const struct {
    Kind kind;
    int calls;
  } expected[] = {
      {Kind::kOpen, 7},  // the directory, the file, the replacement's, the private directory,
                         // its file, the run lock's look and its creation
      {Kind::kRead, 1},     {Kind::kWrite, 3},  {Kind::kSeek, 1},     {Kind::kTell, 1},
      {Kind::kTruncate, 1}, {Kind::kLock, 2},   {Kind::kUnlock, 1},   {Kind::kSync, 4},
      {Kind::kRename, 2},   {Kind::kRemove, 4}, {Kind::kChmod, 1},    {Kind::kChown, chown},
      {Kind::kList, 2},
  };
  for (const auto& e : expected)
    EXPECT_EQ(faults::calls(e.kind), e.calls) << "kind " << static_cast<int>(e.kind);
  EXPECT_EQ(recorded_ops(rec.file("calls")),
            (std::vector<std::string>{"mkdir Sub", "open new.dat", "write new.dat",
                                      "truncate new.dat", "fsync new.dat", "open (ours)",
                                      "chmod (ours)", "write (ours)", "fsync (ours)",
                                      "rename (ours)", "dsync", "link from.tmp", "unlink from.tmp",
                                      "dsync", "unlink to.msg", "mkdir (ours)", "open x",
                                      "unlink x", "rmdir (ours)", "open run.lck"}));
}

TEST(SameFile, TakesDosPaths) {
  testsupport::TempDir dir;
  ASSERT_TRUE(make_directory(dir.file("Logs")).ok());
  write_file(dir.file("Logs/One.log"), "x");
  write_file(dir.file("two.log"), "y");
  const std::string dos = dir.path() + "\\LOGS\\ONE.LOG";
  // Both paths resolve to the spelling on disk, so they compare equal as text before any file
  // identity is needed.
  EXPECT_TRUE(same_file(dos, dir.file("logs/one.log")));
  EXPECT_TRUE(same_file(dos, dir.file("Logs/One.log")));
  EXPECT_FALSE(same_file(dos, dir.file("two.log")));
  // A name no file has yet is the same as itself, whatever the separators.
  EXPECT_TRUE(same_file(dir.file("NEW.TXT"), dir.path() + "\\NEW.TXT"));
  EXPECT_FALSE(same_file(dir.file("NEW.TXT"), dir.file("OTHER.TXT")));
  // Empty paths are refused before the text comparison, which would otherwise find them equal.
  EXPECT_FALSE(same_file("", ""));
  EXPECT_FALSE(same_file(dir.file("NEW.TXT"), ""));
}

TEST(SameFile, SpelledAsFoundKeepsWhatWasWrittenBeforeTheName) {
  testsupport::TempDir dir;
  ASSERT_TRUE(make_directory(dir.file("mail")).ok());
  write_file(dir.file("mail/local.sqd"), "x");
  // Only the last component takes the spelling on disk; MAIL stays as written although the
  // directory is mail.
  EXPECT_EQ(spelled_as_found(dir.path() + "\\MAIL\\LOCAL.SQD"), dir.path() + "\\MAIL\\local.sqd");
#ifdef _WIN32
  EXPECT_EQ(directory_of("C:/MAIL/AREA"), "C:\\MAIL");
#else
  EXPECT_EQ(directory_of("C:\\MAIL\\AREA"), "/MAIL");
#endif
}

}  // namespace
}  // namespace platform
