// DOS names on the host: text mapping, case-insensitive lookup, wildcards.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/fs.h"
#include "testsupport/testsupport.h"

namespace platform {
namespace {

// The mapping is text only, so none of these paths has to exist. A drive needs a letter before the
// colon, which is why 1:2 stays whole. Where drives are dropped, d:rel\x loses just its first two
// characters and remains relative.
TEST(DosToHost, MapsSeparatorsAndDropsDrive) {
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
#ifdef _WIN32
      // Drives keep their meaning here, and paths are written the host's way.
      {"C:\\RPT", "C:\\RPT"},
      {"/", "\\"},
      {"c:/mail/net", "c:\\mail\\net"},
      {"C:", "C:"},
      {"a\\b/c", "a\\b\\c"},
      {"MSGTMP$$.$", "MSGTMP$$.$"},
      {"", ""},
      {"1:2", "1:2"},
      {"d:rel\\x", "d:rel\\x"},
#else
      {"C:\\RPT", "/RPT"},
      {"\\", "/"},
      {"c:\\mail\\net", "/mail/net"},
      {"C:", ""},
      {"a\\b/c", "a/b/c"},
      {"MSGTMP$$.$", "MSGTMP$$.$"},
      {"", ""},
      {"1:2", "1:2"},
      {"d:rel\\x", "rel/x"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(dos_to_host(c.dos), c.host) << c.dos;
}

// The name begins right after the last separator: in a/b/c that is offset 4, and the directory is
// the three bytes before the separator. For /x the root is kept as a slash, since an empty
// directory part would mean a bare name.
TEST(PathParts, SplitAtTheLastSeparator) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  } cases[] = {
      {"a/b/c", "a/b", "c"},
      {"/x", "/", "x"},
      {"x", "", "x"},
      {"a/", "a", ""},
#ifdef _WIN32
      // Both separators split; a drive's root and a drive's current
      // directory stay whole.
      {"C:\\x", "C:\\", "x"},
      {"C:x", "C:", "x"},
      {"C:\\a/b", "C:\\a", "b"},
      {"\\x", "\\", "x"},
      {"a\\b\\", "a\\b", ""},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(directory_part(c.path), c.dir) << c.path;
    EXPECT_EQ(name_part(c.path), c.name) << c.path;
  }
}

TEST(WildcardMatch, IgnoresCase) {
  EXPECT_TRUE(wildcard_match("*.msg", "12.MSG"));
  EXPECT_TRUE(wildcard_match("*.MSG", "12.msg"));
  EXPECT_TRUE(wildcard_match("?.msg", "1.Msg"));
  // The question mark takes the 1, then the dot meets the 2, and with no star to fall back on the
  // match ends.
  EXPECT_FALSE(wildcard_match("?.msg", "12.msg"));
  // The pattern is used up while the x is left over. The star then takes one byte more at a time
  // until the name ends with .msg still unmatched.
  EXPECT_FALSE(wildcard_match("*.msg", "12.msgx"));
  // An empty name skips the matching loop, and the trailing stars of the pattern are then passed
  // over.
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_TRUE(wildcard_match("a*b*c", "AxxBxxC"));
}

TEST(ResolvePath, FindsExistingNamesInAnyCase) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("hangstat.cfg"), "x");
  ASSERT_TRUE(make_directory(dir.path() + "/Mail").ok());
  testsupport::write_file(dir.file("Mail/Net.sqd"), "y");

  // The expected paths go through dos_to_host() so that their separators are the host's on either
  // platform.
  auto host = [&](const char* name) { return dos_to_host(dir.file(name)); };
  EXPECT_EQ(resolve_path(dir.path() + "\\HANGSTAT.CFG"), host("hangstat.cfg"));
  // On POSIX the two components are found in different ways. MAIL has four letters, the limit for
  // probing, so its spellings are tried one by one and Mail is mask 7 (0111). NET.SQD has six, so
  // the directory is read instead.
  EXPECT_EQ(resolve_path(dir.path() + "\\MAIL\\NET.SQD"), host("Mail/Net.sqd"));
  // A missing name keeps its spelling, below an existing directory found in any case.
  EXPECT_EQ(resolve_path(dir.path() + "\\mail\\NEW.TXT"), host("Mail/NEW.TXT"));
  // Once none is not found, deeper is appended as written without a lookup.
  EXPECT_EQ(resolve_path(dir.path() + "/none/deeper"), host("none/deeper"));
}

#ifndef _WIN32
// Names that differ only in case cannot both exist on Windows.
TEST(ResolvePath, PrefersExactNameThenByteOrder) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("b.TXT"), "1");
  testsupport::write_file(dir.file("B.txt"), "2");
  EXPECT_EQ(resolve_path(dir.path() + "/b.TXT"), dir.file("b.TXT"));
  // With four letters the spellings are probed in byte order: B.txt is mask 7 (0111) and b.TXT is
  // mask 8 (1000), so B.txt is reached first.
  EXPECT_EQ(resolve_path(dir.path() + "/b.txt"), dir.file("B.txt"));  // "B.txt" < "b.TXT"
}
#endif

TEST(FileOpen, ReportsDosCodes) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("plain"), "x");
  ASSERT_TRUE(make_directory(dir.path() + "/sub").ok());
  EXPECT_EQ(File::open(dir.file("missing"), OpenMode::kRead).status().code, kFileNotFound);
  // The host reports ENOENT for a missing file and a missing directory alike; open_error() looks
  // at the parent to tell them apart.
  EXPECT_EQ(File::open(dir.file("nodir/file"), OpenMode::kCreate).status().code, kPathNotFound);
  // POSIX lets a directory be opened for reading, so File::open() checks the type afterwards and
  // closes it again.
  EXPECT_EQ(File::open(dir.file("sub"), OpenMode::kRead).status().code, kPathFileAccess);
  // PLAIN resolves to plain, so exclusive creation is refused although no entry has that exact
  // spelling.
  EXPECT_EQ(File::open(dir.file("PLAIN"), OpenMode::kCreateExclusive).status().code,
            kPathFileAccess);
  // Creating a name that exists in another case writes that file.
  {
    auto f = File::open(dir.file("PLAIN"), OpenMode::kCreate);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(*f->write("new", 3), 3u);
  }
  EXPECT_EQ(testsupport::read_file(dir.file("plain")), "new");
  // A second entry named PLAIN would show that the create had ignored the existing spelling.
  EXPECT_EQ(testsupport::list_dir(dir.path()), (std::vector<std::string>{"plain", "sub"}));
}

TEST(ErrorTable, MapsHostErrors) {
  // Several host errors share a code, such as 75 for EACCES, EROFS and EISDIR, so the code alone
  // does not identify the cause.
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
  // The directory's name fits the pattern, so only the check of its type keeps it out of the
  // result.
  ASSERT_TRUE(make_directory(dir.path() + "/3.msg").ok());
  auto found = find_files(dir.path(), "*.msg");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "1.MSG");
  EXPECT_EQ(found[0].size, 200u);
  EXPECT_EQ(found[1].name, "2.msg");
  // A missing directory gives an empty list, which a caller cannot tell from a directory without
  // matches.
  EXPECT_TRUE(find_files(dir.file("missing"), "*").empty());
  EXPECT_TRUE(is_directory(dir.path() + "\\3.MSG"));
  EXPECT_FALSE(is_normal_file(dir.path() + "\\3.MSG"));
  EXPECT_TRUE(is_normal_file(dir.path() + "\\NOTES.TXT"));
}

TEST(ReplaceFile, KeepsModeAndExistingName) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("hangstat.dat"), "old");
#ifndef _WIN32
  // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so a
  // replacement that did not carry the mode over would show.
  std::filesystem::permissions(dir.file("hangstat.dat"), std::filesystem::perms(0640));
#endif
  ASSERT_TRUE(replace_file(dir.path() + "/HANGSTAT.DAT", "new").ok());
  EXPECT_EQ(testsupport::read_file(dir.file("hangstat.dat")), "new");
#ifndef _WIN32
  EXPECT_EQ(std::filesystem::status(dir.file("hangstat.dat")).permissions(),
            std::filesystem::perms(0640));
#endif
  // A single entry proves both that the lower-case name was reused and that the temporary file is
  // gone.
  EXPECT_EQ(testsupport::list_dir(dir.path()), std::vector<std::string>{"hangstat.dat"});
}

}  // namespace
}  // namespace platform
