// The contents reader turns text lines of any ending into CR-ended lines.
#include "quiller/contents.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/testsupport.h"

namespace quiller {
namespace {

TEST(ReadContents, EndsEveryLineWithCr) {
  const std::string a600(600, 'a');
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"CR LF", "Hello\r\nWorld\r\n", "Hello\rWorld\r"},
      {"LF only", "Hello\nWorld\n", "Hello\rWorld\r"},
      {"no final line end", "Hello\r\nWorld", "Hello\rWorld\r"},
      {"long line kept whole", a600 + "\r\nEnd\r\n", a600 + "\rEnd\r"},
      {"Ctrl-Z ends the file",
       "Hello\r\n\x1A"
       "after\r\n",
       "Hello\r"},
      {"empty lines", "\r\n\nX\r\n", "\r\rX\r"},
      {"a NUL is a blank", std::string("A\0B\0\r\nC\r\n", 9), "A B \rC\r"},
      {"no bytes", "", ""},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("msg.txt"), c.bytes);
    std::ostringstream out;
    Poster p(out);
    p.text = "previous text\r";
    read_contents(p, dir.file("msg.txt"));
    EXPECT_EQ(p.text, c.text) << c.what;
    EXPECT_EQ(out.str(), "") << c.what;
  }
}

// No more than the limit is held, however long the line: the text is then
// refused by the main flow as too large.
TEST(ReadContents, ReadingStopsAtTheLimit) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("msg.txt"), std::string(4 * kTextLimit, 'x'));
  std::ostringstream out;
  Poster p(out);
  read_contents(p, dir.file("msg.txt"));
  EXPECT_GE(p.text.size(), kTextLimit);
  EXPECT_LE(p.text.size(), kTextLimit + 1);
}

// Anything but a normal file is no contents file to find: a FIFO is refused
// without waiting for a writer, a device without reading it.
TEST(ReadContents, MissingFileOrOtherThanANormalFileEndsTheRun) {
  testsupport::TempDir dir;
  std::vector<std::string> paths = {dir.file("none.txt"), dir.path(), testsupport::null_device()};
#ifndef _WIN32
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "pipe"}, dir.path()).exit_code, 0);
  paths.push_back(dir.file("pipe"));
  paths.push_back("/dev/zero");
#endif
  for (const std::string& path : paths) {
    std::ostringstream out;
    Poster p(out);
    EXPECT_THROW(read_contents(p, path), Stop);
    EXPECT_EQ(out.str(), "\a\aERROR: cannot find contents file - " + path + "\n");
  }
}

}  // namespace
}  // namespace quiller
