// Text lines: the three line ends on reading, CR LF on writing, Ctrl-Z.
#include "platform/text.h"

#include <gtest/gtest.h>

#include "testsupport/testsupport.h"

namespace platform {
namespace {

std::vector<std::string> lines_of(const std::string& bytes, bool ctrl_z = false) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("t"), bytes);
  auto reader = TextReader::open(dir.file("t"), ctrl_z);
  EXPECT_TRUE(reader.ok());
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    auto more = reader->read_line(line);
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
