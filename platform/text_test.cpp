// Text lines: the three line ends on reading, CR LF on writing, Ctrl-Z.
#include "platform/text.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

std::vector<std::string> lines_of(const std::string& bytes, bool ctrl_z = false,
                                  std::size_t max = static_cast<std::size_t>(-1)) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("t"), bytes);
  auto reader = TextReader::open(dir.file("t"), ctrl_z);
  EXPECT_TRUE(reader.ok());
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    auto more = reader->read_piece(line, max);
    EXPECT_TRUE(more.ok());
    if (!more.ok() || !*more) break;
    out.push_back(line);
  }
  return out;
}

TEST(TextReader, LineEnds) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  } cases[] = {
      {"a\r\nb\r\n", V{"a", "b"}},
      {"a\nb\n", V{"a", "b"}},
      {"a\rb\r", V{"a", "b"}},
      {"a\r\n\r\nb", V{"a", "", "b"}},
      {"a\n\rb", V{"a", "", "b"}},  // LF then a lone CR: two line ends
      {"", V{}},
      {"\r\n", V{""}},
      {"last", V{"last"}},
      {std::string("x\0y\n", 4), V{std::string("x\0y", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
}

TEST(TextReader, CtrlZEndsOnlyWhenAsked) {
  EXPECT_EQ(lines_of("a\r\nb\x1A"
                     "c\r\n",
                     true),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of("a\r\nb\x1A"
                     "c\r\n",
                     false),
            (std::vector<std::string>{"a",
                                      "b\x1A"
                                      "c"}));
}

TEST(TextReader, CrLfSplitAcrossBuffers) {
  // A CR as the last byte of one buffer and its LF as the first of the next.
  std::string first(65535, 'x');
  auto lines = lines_of(first + "\r\nnext\r\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], first);
  EXPECT_EQ(lines[1], "next");
}

// A line longer than the limit comes in pieces, each no longer than it; a
// line end right at the limit belongs to the piece before it.
TEST(TextReader, LinesAreCutAtTheLimit) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  } cases[] = {
      {"abcdefg\r\nh\r\n", V{"abc", "def", "g", "h"}},
      {"abc\r\nd", V{"abc", "d"}},
      {"abcdef\n\nx", V{"abc", "def", "", "x"}},
      {"abc\r", V{"abc"}},
      {"ab\r\n", V{"ab"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes, false, 3), c.lines) << c.bytes;
  // Across buffers, and with no line end at all.
  const std::string big(200000, 'x');
  V pieces = lines_of(big + "\r\n" + big, false, 510);
  ASSERT_EQ(pieces.size(), 2 * (200000 / 510 + 1));
  for (const std::string& piece : pieces) EXPECT_LE(piece.size(), 510u);
  EXPECT_EQ(pieces[200000 / 510].size(), 200000u % 510);
}

// A bounded read keeps the first bytes of each line and hands every other
// byte to the receiver, in order, across buffer boundaries and line ends.
TEST(TextReader, BoundedLinesKeepTheirFirstBytes) {
  struct Collect final : PassedOver {
    std::string bytes;
    std::size_t keptWhenCalled = 0;
    void more(std::string_view kept, std::string_view b) override {
      keptWhenCalled = kept.size();
      bytes.append(b);
    }
  };
  const std::string longLine(3 * kKeepBytes + 17, 'q');
  const std::string text = "short\r\n" + longLine + "\r\n" + std::string(kKeepBytes, 'e') + "\nend";
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("t"), text);
  auto reader = TextReader::open(dir.file("t"));
  ASSERT_TRUE(reader.ok());
  std::string line;
  std::vector<std::pair<std::size_t, std::size_t>> got;  // kept, passed over
  for (;;) {
    Collect rest;
    auto more = reader->read_line(line, kKeepBytes, &rest);
    ASSERT_TRUE(more.ok());
    if (!*more) break;
    if (!rest.bytes.empty()) {
      EXPECT_EQ(rest.keptWhenCalled, kKeepBytes);
    }
    EXPECT_EQ(line + rest.bytes, got.size() == 1 ? longLine : line);
    got.emplace_back(line.size(), rest.bytes.size());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::size_t, std::size_t>>{
                     {5, 0}, {kKeepBytes, 2 * kKeepBytes + 17}, {kKeepBytes, 0}, {3, 0}}));
}

TEST(TextWriter, EndsLinesWithCrLf) {
  testsupport::TempDir dir;
  {
    auto w = TextWriter::create(dir.file("out"));
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_line("one").ok());
    ASSERT_TRUE(w->write("\xDA\xC4").ok());
    ASSERT_TRUE(w->write_line("").ok());
    ASSERT_TRUE(w->close().ok());
  }
  EXPECT_EQ(testsupport::read_file(dir.file("out")), "one\r\n\xDA\xC4\r\n");
}

}  // namespace
}  // namespace platform
