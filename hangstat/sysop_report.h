// The sysop report (SYSOP.RPT or SYSOP.MEC) and its screen summary.
#pragma once

#include <cstddef>
#include <string>

#include "hangstat/state.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace hangstat {

// The longest BBS name the heading box has room for; longer names are cut.
inline constexpr std::size_t kMaxBbsName = 74;
// The name column of the screen list.
inline constexpr int kScreenNameField = 36;

struct Margins {
  int left = 0;
  int right = 0;
};

// Blanks before and after a BBS name of `length` characters in the
// BBS-name line: 40 - L/2 and 37 - L/2, halves going to the even neighbour.
Margins BbsNameMargins(std::size_t length);
// The screen column of the BBS-name heading: 38 - L/2, halves to even.
int HeadingColumn(std::size_t length);

// mm-dd-yyyy.
std::string ReportDate(const platform::LocalTime& when);

// Part II of the report: a separator, one row per user with time-outs or
// leech attempts, the bottom border. Every row that is not a sysop's is
// tested against the warning thresholds first.
void WriteSupplementalStats(Run& run, platform::TextWriter& out);

}  // namespace hangstat
