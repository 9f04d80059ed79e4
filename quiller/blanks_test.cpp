// Blanks as the poster reads them: bytes 1 to 32, and text up to a NUL.
#include "quiller/blanks.h"

#include <gtest/gtest.h>

#include <string>

namespace quiller {
namespace {

using namespace std::string_literals;

TEST(Blanks, TrimsBytesOneToThirtyTwoAndEndsAtNul) {
  const struct {
    std::string text, trimmed, leading;
  } cases[] = {
      {"  SUBJECT  Hi \t", "SUBJECT  Hi", "SUBJECT  Hi \t"},
      {"\x01\x1f x \x20", "x", "x \x20"},
      {"!", "!", "!"},                          // 33 is no blank
      {"\xa0x\xff", "\xa0x\xff", "\xa0x\xff"},  // nor are bytes past 127
      {"a \0 b"s, "a", "a "},                   // the NUL ends the text
      {"\0 b"s, "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_blanks(c.text), c.trimmed) << c.text;
    EXPECT_EQ(trim_leading_blanks(c.text), c.leading) << c.text;
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
  }
}

}  // namespace
}  // namespace quiller
