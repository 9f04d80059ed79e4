// DOS names on the host: text mapping, case-insensitive lookup, wildcards.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/fs.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

TEST(DosToHost, MapsSeparatorsAndDropsDrive) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"C:\\RPT", "/RPT"},
      {"\\", "/"},
      {"c:\\mail\\net", "/mail/net"},
      {"C:", ""},
      {"a\\b/c", "a/b/c"},
      {"MSGTMP$$.$", "MSGTMP$$.$"},
      {"", ""},
      {"1:2", "1:2"},
      {"d:rel\\x", "rel/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(dos_to_host(c.dos), c.host) << c.dos;
}

TEST(WildcardMatch, IgnoresCase) {
  EXPECT_TRUE(wildcard_match("*.msg", "12.MSG"));
  EXPECT_TRUE(wildcard_match("*.MSG", "12.msg"));
  EXPECT_TRUE(wildcard_match("?.msg", "1.Msg"));
  EXPECT_FALSE(wildcard_match("?.msg", "12.msg"));
  EXPECT_FALSE(wildcard_match("*.msg", "12.msgx"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("a*b*c", "AxxBxxC"));
}

TEST(ResolvePath, FindsExistingNamesInAnyCase) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("hangstat.cfg"), "x");
  ASSERT_TRUE(make_directory(dir.path() + "/Mail").ok());
  testsupport::write_file(dir.file("Mail/Net.sqd"), "y");

  EXPECT_EQ(resolve_path(dir.path() + "\\HANGSTAT.CFG"), dir.file("hangstat.cfg"));
  EXPECT_EQ(resolve_path(dir.path() + "\\MAIL\\NET.SQD"), dir.file("Mail/Net.sqd"));
  // A missing name keeps its spelling, below an existing directory found in any case.
  EXPECT_EQ(resolve_path(dir.path() + "\\mail\\NEW.TXT"), dir.file("Mail/NEW.TXT"));
  EXPECT_EQ(resolve_path(dir.path() + "/none/deeper"), dir.file("none/deeper"));
}

TEST(ResolvePath, PrefersExactNameThenByteOrder) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("b.TXT"), "1");
  testsupport::write_file(dir.file("B.txt"), "2");
  EXPECT_EQ(resolve_path(dir.path() + "/b.TXT"), dir.file("b.TXT"));
  EXPECT_EQ(resolve_path(dir.path() + "/b.txt"), dir.file("B.txt"));  // "B.txt" < "b.TXT"
}

TEST(FileOpen, ReportsDosCodes) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("plain"), "x");
  ASSERT_TRUE(make_directory(dir.path() + "/sub").ok());
  EXPECT_EQ(File::open(dir.file("missing"), OpenMode::kRead).status().code, kFileNotFound);
  EXPECT_EQ(File::open(dir.file("nodir/file"), OpenMode::kCreate).status().code, kPathNotFound);
  EXPECT_EQ(File::open(dir.file("sub"), OpenMode::kRead).status().code, kPathFileAccess);
  EXPECT_EQ(File::open(dir.file("PLAIN"), OpenMode::kCreateExclusive).status().code,
            kPathFileAccess);
  // Creating a name that exists in another case writes that file.
  {
    auto f = File::open(dir.file("PLAIN"), OpenMode::kCreate);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(*f->write("new", 3), 3u);
  }
  EXPECT_EQ(testsupport::read_file(dir.file("plain")), "new");
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"plain", "sub"}));
}

TEST(ErrorTable, MapsHostErrors) {
  struct Case {
    int err;
    int code;
  } cases[] = {{ENOENT, 53}, {ENOTDIR, 76}, {EACCES, 75}, {EROFS, 75}, {EISDIR, 75},
               {ENOSPC, 61}, {EMFILE, 67},  {EIO, 57},    {EAGAIN, 70}};
  for (const auto& c : cases) {
    Status s = status_from_errno(c.err, "f");
    EXPECT_EQ(s.code, c.code) << c.err;
    EXPECT_EQ(s.path, "f");
  }
}

TEST(FindFiles, MatchesNormalFilesOnly) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("1.MSG"), std::string(200, 'x'));
  testsupport::write_file(dir.file("2.msg"), "");
  testsupport::write_file(dir.file("notes.txt"), "");
  ASSERT_TRUE(make_directory(dir.path() + "/3.msg").ok());
  auto found = find_files(dir.path(), "*.msg");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "1.MSG");
  EXPECT_EQ(found[0].size, 200u);
  EXPECT_EQ(found[1].name, "2.msg");
  EXPECT_TRUE(find_files(dir.file("missing"), "*").empty());
  EXPECT_TRUE(is_directory(dir.path() + "\\3.MSG"));
  EXPECT_FALSE(is_normal_file(dir.path() + "\\3.MSG"));
  EXPECT_TRUE(is_normal_file(dir.path() + "\\NOTES.TXT"));
}

TEST(ReplaceFile, KeepsModeAndExistingName) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("hangstat.dat"), "old");
  std::filesystem::permissions(dir.file("hangstat.dat"), std::filesystem::perms(0640));
  ASSERT_TRUE(replace_file(dir.path() + "/HANGSTAT.DAT", "new").ok());
  EXPECT_EQ(testsupport::read_file(dir.file("hangstat.dat")), "new");
  EXPECT_EQ(std::filesystem::status(dir.file("hangstat.dat")).permissions(),
            std::filesystem::perms(0640));
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"hangstat.dat"});
}

}  // namespace
}  // namespace platform
