// The run counter kept inside the tool's own program file: ">>>" followed by a
// 6-byte field that spells how many times the upgrade has been done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hsmigrat {

inline constexpr std::size_t kRunCountWidth = 6;

struct RunCountField {
  bool found = false;
  std::size_t offset = 0;  // byte position of the 6-byte field in the file
  long count = 0;
};

// Finds the first ">>>" whose field holds either the shipped text or a count
// as this tool writes it, so that a stray ">>>" elsewhere in the file is
// never taken for the counter.
RunCountField FindRunCount(std::string_view programBytes);

// The number a field spells: blanks are skipped, text that is no number
// counts as 0, a fraction is taken to the nearest whole number.
long CountOfField(std::string_view field);

// The field for a count: zeros, then the count as printed (a blank or a minus
// sign, then the digits), 6 bytes in all.
std::string FieldOfCount(long count);

}  // namespace hsmigrat
