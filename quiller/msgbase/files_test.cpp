// File, directory and text services.
#include "quiller/msgbase/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/faults.h"
#include "platform/file.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::TempDir;

// The roots are expected to exist whatever the host's disks hold, since dir_exists answers for
// them from the text alone.
TEST(DirExists, AnswersForRootsDirectoriesAndOtherNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("Echo"));
  testsupport::write_file(dir.file("plain.txt"), "x");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {"C:", true},
      {"C:\\", true},
      {"\\", true},
      {"", false},
      {dir.path(), true},
      {dir.path() + "\\", true},
      {dir.file("ECHO"), true},  // names match without regard to case
      {dir.file("plain.txt"), false},
      {dir.file("missing"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(dir_exists(c.path.c_str()), c.exists) << c.path;
}

TEST(FileExists, MatchesNormalFilesByWildcardWithoutCase) {
  TempDir dir;
  testsupport::write_file(dir.file("1.MSG"), "x");
  // The only name that "*.txt" can match here is a directory, so the pattern fits but the answer
  // must still be false.
  std::filesystem::create_directory(dir.file("sub.txt"));
  EXPECT_TRUE(file_exists((dir.path() + "\\*.msg").c_str()));
  EXPECT_TRUE(file_exists((dir.path() + "/1.msg").c_str()));
  EXPECT_FALSE(file_exists((dir.path() + "/2.msg").c_str()));
  EXPECT_FALSE(file_exists((dir.path() + "/*.txt").c_str())) << "a directory is no normal file";
  // A path that ends in its separator leaves an empty pattern, which names no file.
  EXPECT_FALSE(file_exists((dir.path() + "/").c_str()));
}

TEST(SortNumbers, AscendingAsUnsigned16) {
  // 40000 and 65535 would be negative as signed 16-bit values and sort ahead of 0.
  std::uint16_t numbers[] = {5, 40000, 1, 65535, 0};
  sort_numbers(numbers, 5);
  EXPECT_EQ(std::vector<std::uint16_t>(numbers, numbers + 5),
            (std::vector<std::uint16_t>{0, 1, 5, 40000, 65535}));
  std::uint16_t two[] = {9, 3};
  // The count, not the array's size, sets the range: with a count of 1 the 9 must stay in front of
  // the 3.
  sort_numbers(two, 1);
  EXPECT_EQ(two[0], 9);
}

TEST(FindTextNocase, IgnoresCaseAndNeverStartsInsideATwoByteCharacter) {
  const char* text = "Hello World";
  EXPECT_EQ(find_text_nocase(text, "wORLD"), text + 6);
  // Five letters match and then the text ends before the word does, which is no match.
  EXPECT_EQ(find_text_nocase(text, "worlds"), nullptr);
  EXPECT_EQ(find_text_nocase("", "x"), nullptr);
  EXPECT_EQ(find_text_nocase(nullptr, "x"), nullptr);
  // 0x81 'a' is one character, so the first "ab" is not a match.
  const char* wide = "\201abab";
  // The scan steps from 0 over the two-byte character to the 'b' at 2, then finds "ab" at 3. The
  // text is written with an octal escape because a hex one would swallow the letters after it as
  // digits.
  EXPECT_EQ(find_text_nocase(wide, "AB"), wide + 3);
  // A two-byte character matches nothing, not even itself.
  EXPECT_EQ(find_text_nocase("x\201a", "x\201a"), nullptr);
  // 0x81 before a byte that cannot follow it is a character of its own.
  const char* single = "\x81 z";
  // A space is no trail byte, so 0x81 is compared as a single byte, and only z and Z differ in
  // case.
  EXPECT_EQ(find_text_nocase(single, "\x81 Z"), single);
}

TEST(TextUtilities, InPlaceEdits) {
  struct Case {
    void (*edit)(char*);
    std::string text, result;
  } cases[] = {
      {strip_trailing_blanks, "   ", ""},
      {strip_trailing_blanks, "ab \t\r\n", "ab"},
      {strip_leading_blanks, " \t\001ab ", "ab "},
      {strip_leading_blanks, "", ""},
      {[](char* s) { add_trailing_char(s, '\\'); }, "", ""},
      {[](char* s) { add_trailing_char(s, '\\'); }, "a", "a\\"},
      {[](char* s) { add_trailing_char(s, '\\'); }, "a\\", "a\\"},
      {[](char* s) { strip_trailing_char(s, '\\'); }, "a\\\\", "a\\"},
      {[](char* s) { strip_trailing_char(s, '\\'); }, "", ""},
      {[](char* s) { copy_overlapping(s, s + 2); }, "xxabc", "abc"},
  };
  for (Case& c : cases) {
    // add_trailing_char writes at n and n + 1, so the buffer has to be longer than the text; its
    // result is then read up to the first NUL.
    std::string buffer = c.text + std::string(2, '\0');  // room for an appended byte
    c.edit(buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), c.result) << c.text;
  }
}

TEST(TextUtilities, TestsAndCopies) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\001"));
  EXPECT_FALSE(is_blank("  x"));
  // Taken as a signed char, 0xA0 would be below 32 and pass for a blank.
  EXPECT_FALSE(is_blank("\xA0"));
  const char* text = "abcabc";
  EXPECT_EQ(find_text(text, "ca"), text + 2);
  EXPECT_EQ(find_text(text, "CA"), nullptr);
  struct Case {
    std::size_t offset, count;
    std::string result;
  } cases[] = {{2, 3, "cde"}, {0, 0, ""}, {4, 10, "ef"}, {9, 2, ""}};
  // The last two cases reach past the end of the text: one is cut to the two bytes left, the other
  // gives an empty string and not null.
  for (const Case& c : cases) {
    char* copy = copy_substring("abcdef", c.offset, c.count);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), c.result);
    delete[] copy;
  }
}

TEST(RawTransfers, CountMovedOrMinusOne) {
  TempDir dir;
  auto file = platform::File::open(dir.file("raw.bin"), platform::OpenMode::kCreate);
  ASSERT_TRUE(file);
  EXPECT_EQ(raw_write(*file, "abc", 3), 3);
  platform::faults::disarm();  // counting starts afresh
  // The first write after arming fails, and raw_write must turn that into -1.
  platform::faults::arm({platform::faults::Kind::kWrite, 1, ENOSPC});
  EXPECT_EQ(raw_write(*file, "def", 3), -1);
  platform::faults::disarm();
  ASSERT_TRUE(file->seek(0).ok());
  char buffer[10];
  // Ten bytes are asked for and three are there: a short read is a count, not a failure. It also
  // shows that the failed write added nothing.
  EXPECT_EQ(raw_read(*file, buffer, sizeof buffer), 3);
  platform::faults::disarm();
  platform::faults::arm({platform::faults::Kind::kRead, 1, EIO});
  // The position is at the end after the previous read, so it goes back to the start before the
  // read that is made to fail.
  ASSERT_TRUE(file->seek(0).ok());
  EXPECT_EQ(raw_read(*file, buffer, sizeof buffer), -1);
  platform::faults::disarm();
}

}  // namespace
}  // namespace msgbase
