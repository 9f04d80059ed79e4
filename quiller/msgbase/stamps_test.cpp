// DOS stamps from date texts and from the clock.
#include "quiller/msgbase/stamps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "quiller/msgbase/msg_testkit.h"

namespace msgbase {
namespace {

using testkit::date_word;
using testkit::time_word;

// Expected words come from the testkit helpers, so the parser's own packing is not checked against
// itself. Forms are tried in order and one counts only when all its fields match: "03/12/92
// 14:05:00" stores three fields in the first form, as "/12/92" passes for a month name, and
// reaches the slash form, which reads the month first.
TEST(StampFromText, FormsAndFields) {
  // Years are packed as the number less 80, kept to seven bits: 100 gives 20, 05 gives -75 and so
  // 53, 1992 gives 1912 and so 120.
  struct Case {
    const char* text;
    std::uint16_t date, time;
  } cases[] = {
      {"05 Mar 92  14:07:09", date_word(5, 3, 12), time_word(14, 7, 8)},
      {"05 mar 92 14:07", date_word(5, 3, 12), time_word(14, 7, 0)},
      {"Thu 05 Mar 92 14:07", date_word(5, 3, 12), time_word(14, 7, 0)},
      {"03/12/92 14:05:00", date_word(12, 3, 12), time_word(14, 5, 0)},
      {"05 March 92 14:07", date_word(5, 1, 12), time_word(14, 7, 0)},
      {"05 DEC 92 14:07:09", date_word(5, 12, 12), time_word(14, 7, 8)},
      {"01 Jan 100 00:00:00", date_word(1, 1, 20), 0},
      {"01 Jan 05 00:00:00", date_word(1, 1, 53), 0},
      {"01 Jan 1992 00:00", date_word(1, 1, 120), 0},
      // Out-of-range values are masked to their fields, not refused.
      {"32 Jan 92 25:75:62", date_word(0, 1, 12), time_word(25, 11, 62)},
      {"-1 Jan 92 00:00:00", date_word(31, 1, 12), 0},
      // A blank in a pattern also matches no whitespace at all.
      {"05Mar 92 14:07:09", date_word(5, 3, 12), time_word(14, 7, 8)},
      // A ':' must follow the number directly.
      {"05 Mar 92 14 :07:09", 0x0021, 0},
      {"05 Mar", 0x0021, 0},
      {"noon", 0x0021, 0},
  };
  for (const Case& c : cases) {
    // The longest cases have 19 characters, so they fit with their terminator; a longer one would
    // be cut here and fail the final text comparison.
    char text[20] = {};
    std::snprintf(text, sizeof text, "%s", c.text);
    // Starts from values no case expects, so a stamp left unfilled shows up even where the default
    // is expected.
    DosStamp stamp{0x1234, 0x5678};
    stamp_from_text(text, &stamp);
    EXPECT_EQ(stamp.date, c.date) << c.text;
    EXPECT_EQ(stamp.time, c.time) << c.text;
    EXPECT_STREQ(text, c.text) << "a non-empty text is left as it was";
  }
}

TEST(StampFromText, UnterminatedTwentyByteFieldIsReadNoFurther) {
  struct {
    char text[20];
    char after[8];
  } field;
  // Copies 18 characters of date and two blanks but not the literal's terminator, so the field has
  // no NUL of its own.
  std::memcpy(field.text, "05 Mar 92 14:07:09  ", 20);
  std::memcpy(field.after, "1234567", 8);
  DosStamp stamp;
  stamp_from_text(field.text, &stamp);
  EXPECT_EQ(stamp.date, date_word(5, 3, 12));
  EXPECT_EQ(stamp.time, time_word(14, 7, 8));
}

// Mirrors the layout written into an empty text. The month must be 1 to 12, since it indexes the
// table without a fallback.
std::string clock_text(const platform::LocalTime& t) {
  char out[32];
  std::snprintf(out, sizeof out, "%02d %s %02d %02d:%02d:%02d", t.day, MONTH_NAMES[t.month - 1],
                t.year % 100, t.hour, t.minute, t.second);
  return out;
}

TEST(StampFromText, EmptyTextReceivesTheClockAndTheDefaultStamp) {
  char text[20] = {};
  DosStamp stamp{0x1234, 0x5678};
  // The clock may tick during the call, so readings on both sides are taken and either may match.
  std::string before = clock_text(platform::local_now());
  stamp_from_text(text, &stamp);
  std::string after = clock_text(platform::local_now());
  // The text gets the current time, yet the stamp stays at the default.
  EXPECT_EQ(stamp.date, DEFAULT_STAMP.date);
  EXPECT_EQ(stamp.time, DEFAULT_STAMP.time);
  EXPECT_EQ(std::string(text).size(), 18u);
  EXPECT_TRUE(text == before || text == after) << text;
}

TEST(StampNow, PacksTheLocalClock) {
  auto pack = [](const platform::LocalTime& t) {
    return std::pair<int, int>(date_word(t.day, t.month, t.year - 1980),
                               time_word(t.hour, t.minute, t.second));
  };
  auto before = pack(platform::local_now());
  DosStamp now = stamp_now();
  auto after = pack(platform::local_now());
  std::pair<int, int> got(now.date, now.time);
  EXPECT_TRUE(got == before || got == after);
}

// One packing and one unpacking for the poster, the layer and areatool:
// each field comes back as it went in, seconds to their two-second step,
// and a field too wide keeps only its low bits.
TEST(PackStamp, UnpacksToTheFieldsItPacked) {
  struct Case {
    platform::LocalTime t;
    StampFields want;
  };
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    platform::LocalTime t;
    t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = s;
    return t;
  };
  // The last row wraps: 2108 is 128 years past 1980, which seven bits turn into 0; month 17
  // becomes 1, day 33 becomes 1 and minute 64 becomes 0, while hour 25 fits its five bits.
  const Case cases[] = {
      {at(1980, 1, 1, 0, 0, 0), {1980, 1, 1, 0, 0, 0}},
      {at(2026, 12, 31, 23, 59, 59), {2026, 12, 31, 23, 59, 58}},
      {at(2107, 6, 15, 12, 30, 31), {2107, 6, 15, 12, 30, 30}},
      {at(2108, 17, 33, 25, 64, 0), {1980, 1, 1, 25, 0, 0}},  // low bits only
  };
  for (const Case& c : cases) {
    const StampFields f = unpack_stamp(pack_stamp(c.t));
    EXPECT_EQ(
        std::tie(f.year, f.month, f.day, f.hour, f.minute, f.second),
        std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second))
        << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
}

}  // namespace
}  // namespace msgbase
