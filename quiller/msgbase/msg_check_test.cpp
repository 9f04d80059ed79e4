// The *.MSG consistency walk: quiet on a sound area, one problem for each
// file the driver would skip or misread.
#include "quiller/msgbase/msg_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quiller/msgbase/msg_format.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::TempDir;
using testsupport::write_file;

// With the default text the result is 190 header bytes plus 6 of text, 196 in all; passing ""
// gives a file that is exactly a stored header. The copy of `from` stops one byte short of the
// field so that a long name cannot take the place of its NUL.
std::string stored(const char* from, const std::string& text = "Hello\r") {
  StoredHeader h;
  std::strncpy(h.from, from, sizeof h.from - 1);
  std::strcpy(h.to, "All");
  std::strcpy(h.subject, "Notice");
  std::uint8_t raw[STORED_HEADER_SIZE];
  encode_stored_header(h, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw) + text;
}

std::string high_water() {
  // The explicit size carries the text over whole, even if it holds a NUL.
  return stored(HIGH_WATER_NAME, std::string(HIGH_WATER_TEXT, HIGH_WATER_TEXT_SIZE));
}

// A message whose field at [offset, offset + width) is filled to its end.
std::string filled(std::size_t offset, std::size_t width) {
  std::string m = stored("Ann");
  // Equal lengths on both sides keep the file size and the later fields where they were, so the
  // lost NUL is the one thing wrong. The table uses from at 0 (36 bytes), to at 36 (36) and
  // subject at 72 (72).
  m.replace(offset, width, std::string(width, 'x'));
  return m;
}

struct File {
  std::string name, bytes;
};

struct Case {
  const char* what;
  std::vector<File> files;
  bool echo;
  std::vector<std::string> problems;  // a word of each problem, in order
  // Distinct numbers, not files: 7.MSG and 7.msg together count as 1.
  unsigned long messages;
};

TEST(MsgCheck, ReportsEachFileTheDriverWouldSkipOrMisread) {
  const std::string sound = stored("Ann");
  // In the first case NOTES.MSG and 0.msg carry no usable number, so they add neither a problem
  // nor to the count of 2.
  const Case cases[] = {
      {"sound echo area",
       {{"1.msg", high_water()}, {"2.MSG", sound}, {"NOTES.MSG", "x"}, {"0.msg", sound}},
       true,
       {},
       2},
      {"message 1 is an ordinary message in an area that is not echo",
       {{"1.msg", sound}},
       false,
       {},
       1},
      {"name fields without their NUL",
       {{"1.msg", filled(0, 36)}, {"2.msg", filled(36, 36)}, {"3.msg", filled(72, 72)}},
       false,
       {"1.msg: the from field", "2.msg: the to field", "3.msg: the subject field"},
       3},
      {"echo area whose message 1 is not the mark",
       {{"1.msg", sound}, {"2.msg", sound}},
       true,
       {"1.msg: message 1 of an echo area"},
       2},
      {"a name the driver reads under another name",
       {{"05.msg", sound}},
       false,
       {"05.msg is listed as message 5"},
       1},
#ifndef _WIN32  // there the two names are one file
      {"two files for one number",
       {{"7.MSG", sound}, {"7.msg", filled(0, 36)}},
       false,
       {"message 7 has 2 files: 7.MSG, 7.msg", "7.msg: the from field"},
       1},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    for (const File& f : c.files) write_file(t.file(f.name), f.bytes);
    CheckReport r = check_msg_area(t.path(), c.echo);
    // Fatal on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(r.problems.size(), c.problems.size()) << ::testing::PrintToString(r.problems);
    for (std::size_t i = 0; i < c.problems.size(); ++i)
      EXPECT_NE(r.problems[i].find(c.problems[i]), std::string::npos) << r.problems[i];
    // Every file in the table holds a full header and some text, so nothing here earns a note.
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(r.messages, c.messages);
  }
}

// Files the driver skips, one that holds no text, and what a killed post
// left are notes; a poster's file that is still being written is nothing.
TEST(MsgCheck, NotesShortAndEmptyMessagesAndLeftoversOfKilledPosts) {
  TempDir t;
  write_file(t.file("3.msg"), stored("Ann"));
  write_file(t.file("4.msg"), stored("Ann", ""));
  // 100 bytes cannot hold the 190-byte header, so the driver's scan passes the file over.
  write_file(t.file("12.MSG"), std::string(100, 'a'));
  write_file(t.file("13.msg"), "");
  write_file(t.file("~post41-1.tmp"), stored("Ann"));
  auto live = platform::File::open(t.file("~post42-1.tmp"), platform::OpenMode::kCreateExclusive);
  ASSERT_TRUE(live.ok());
  // The driver locks the same byte of its temporary files while writing. `live` must stay open
  // until the check has run, or this file would look like a leftover too.
  ASSERT_TRUE(live->lock(0, 1).ok());
  CheckReport r = check_msg_area(t.path(), false);
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  // Notes are expected in text order of the names, not by number: "12" and "13" come before "4",
  // and "~" sorts last.
  const char* expected[] = {"12.MSG holds 100 bytes", "13.msg holds 0 bytes",
                            "4.msg holds a stored header and no text", "~post41-1.tmp was left"};
  ASSERT_EQ(r.notes.size(), std::size(expected)) << ::testing::PrintToString(r.notes);
  for (std::size_t i = 0; i < std::size(expected); ++i)
    EXPECT_NE(r.notes[i].find(expected[i]), std::string::npos) << r.notes[i];
  // Messages 3 and 4; a header without text still counts, the two short files do not.
  EXPECT_EQ(r.messages, 2u);
}

TEST(MsgCheck, AMissingDirectoryIsAProblem) {
  TempDir t;
  // A path that was never created must not pass for an empty, sound area.
  CheckReport r = check_msg_area(t.file("nowhere"), false);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("does not exist"), std::string::npos);
}

// A DOS path in another letter case names the same directory.
TEST(MsgCheck, FindsTheAreaByItsDosName) {
  TempDir t;
  std::filesystem::create_directories(t.file("Mail/Net"));
  // The short file makes the check produce a note, which proves that the directory was found and
  // read; an empty one would leave no trace.
  write_file(t.file("Mail/Net/4.msg"), std::string(20, 'a'));
  CheckReport r = check_msg_area(testsupport::with_drive(t.path()) + "\\MAIL\\net", false);
  ASSERT_EQ(r.notes.size(), 1u) << ::testing::PrintToString(r.notes);
  EXPECT_NE(r.notes[0].find("4.msg holds 20 bytes"), std::string::npos);
}

}  // namespace
}  // namespace msgbase
