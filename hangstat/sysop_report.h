// The sysop report (SYSOP.RPT or SYSOP.MEC) and its screen summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

struct Posting;

// The warning column of part II.
inline constexpr int kWarningField = 8;

// Where a part II row's warning count stands in the report file, and the
// count written there.
struct WarningField {
  std::size_t row = 0;  // index into the tally table
  std::uint64_t offset = 0;
  std::size_t width = 0;
  float shown = 0;
};

// Part II of the report: a separator, one row per user with time-outs or
// leech attempts, the bottom border. Each row's warning count includes the
// warnings due for it as if all were posted; `fields` says where each count
// stands so that it can be put right once the posts are known.
void WriteSupplementalStats(Run& run, platform::TextWriter& out, Posting& posting,
                            std::vector<WarningField>& fields);

}  // namespace hangstat
