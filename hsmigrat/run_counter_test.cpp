// Tests of finding, reading and writing the run counter.
#include "hsmigrat/run_counter.h"

#include <gtest/gtest.h>

#include <string>

namespace hsmigrat {
namespace {

// The marker text is put together here so that this test binary's own bytes
// hold no ready-made copy of it.
std::string Marker(const std::string& field) {
  return std::string(3, '>') + field;
}
const std::string kShipped = std::string("#$") + "#$" + "#$";

TEST(FindRunCount, SkipsEveryOtherTripleAngleBracket) {
  // Stray ">>>" runs ahead of the marker: in text, cut short by other bytes,
  // and a run of four brackets whose first three are not the marker.
  std::string bytes = "code >>> x >>>#$#$ab >>>>" + kShipped + "\x00\x01tail";
  bytes.insert(0, std::string("\x7f"
                              "ELF\0\0",
                              6));
  RunCountField f = FindRunCount(bytes);
  ASSERT_TRUE(f.found);
  EXPECT_EQ(bytes.substr(f.offset, 6), kShipped);
  EXPECT_EQ(bytes.substr(f.offset - 3, 3), ">>>");
  EXPECT_EQ(f.count, 0);
}

TEST(FindRunCount, ReadsWrittenCountAndFieldAtVeryEnd) {
  std::string bytes = "abc" + Marker("0000 1");
  RunCountField f = FindRunCount(bytes);
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.offset, 6u);
  EXPECT_EQ(f.count, 1);
}

TEST(FindRunCount, NoMarker) {
  for (std::string bytes : {std::string(), std::string("no marker here"),
                            Marker(kShipped).substr(0, 8), Marker("abcdef")}) {
    EXPECT_FALSE(FindRunCount(bytes).found) << bytes;
  }
}

TEST(CountOfField, SpellsNumbers) {
  struct Case {
    const char* field;
    long count;
  } cases[] = {{"#$#$#$", 0},  {"0000 1", 1}, {"000 12", 12}, {"1 2 3 ", 123}, {"0000-4", 0},
               {"-00004", -4}, {"  2.6 ", 3}, {"7abc99", 7},  {"      ", 0}};
  for (const Case& c : cases) EXPECT_EQ(CountOfField(c.field), c.count) << c.field;
}

TEST(FieldOfCount, ZerosThenPrintedCount) {
  EXPECT_EQ(FieldOfCount(1), "0000 1");
  EXPECT_EQ(FieldOfCount(0), "0000 0");
  EXPECT_EQ(FieldOfCount(42), "000 42");
  EXPECT_EQ(FieldOfCount(-3), "0000-3");
  for (long n : {0L, 1L, 99L, 9999L}) EXPECT_EQ(CountOfField(FieldOfCount(n)), n);
}

}  // namespace
}  // namespace hsmigrat
