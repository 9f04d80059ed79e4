// Stamps as list and show print them: every field in its digits, whatever
// the packed bits hold.
#include "areatool/display.h"

#include <gtest/gtest.h>

namespace areatool {
namespace {

TEST(StampText, EveryFieldFillsItsDigits) {
  struct Case {
    std::uint16_t date, time;
    const char *minutes, *seconds;
  };
  const Case cases[] = {
      {0, 0, "-", "-"},
      {0, 1, "1980-00-00 00:00", "1980-00-00 00:00:02"},
      {5 + 3 * 32 + 44 * 512, 14 * 2048 + 7 * 32 + 16, "2024-03-05 14:07", "2024-03-05 14:07:32"},
      {0xFFFF, 0xFFFF, "2107-15-31 31:63", "2107-15-31 31:63:62"},
      {1 + 1 * 32 + 20 * 512, 9 * 2048 + 9 * 32 + 4, "2000-01-01 09:09", "2000-01-01 09:09:08"},
      {31 + 12 * 32 + 19 * 512, 23 * 2048 + 59 * 32 + 29, "1999-12-31 23:59", "1999-12-31 23:59:58"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamp_text({c.date, c.time}, false), c.minutes) << c.date << " " << c.time;
    EXPECT_EQ(stamp_text({c.date, c.time}, true), c.seconds) << c.date << " " << c.time;
  }
}

}  // namespace
}  // namespace areatool
