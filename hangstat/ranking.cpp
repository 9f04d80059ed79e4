// The ranking of the statistics table: a shell sort with halving gaps whose
// every gap is finished by repeated exchange passes. Rows with equal keys
// end where these exact passes leave them, and every report and the saved
// statistics show that order, so the procedure must not be swapped for a
// library sort.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "hangstat/reports.h"

namespace hangstat {

namespace {

// Eight bytes as one number that orders as the bytes do, unsigned.
std::uint64_t Word(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// Byte by byte as unsigned codes, a name that begins the other first. A
// shuffled table of thousands of users takes hundreds of thousands of
// comparisons, most settled in the first eight bytes: compared here as one
// word, without a library call per comparison.
struct ByName {
  bool operator()(const TallyRow& a, const TallyRow& b) const {
    const char* x = a.name.data();
    const char* y = b.name.data();
    const std::size_t n = std::min(a.name.size(), b.name.size());
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t wx = Word(x + i), wy = Word(y + i);
      if (wx != wy) return wx > wy;
    }
    for (; i < n; ++i) {
      if (x[i] != y[i]) return static_cast<unsigned char>(x[i]) > static_cast<unsigned char>(y[i]);
    }
    return a.name.size() > b.name.size();
  }
};
struct ByNumber {
  bool operator()(const TallyRow& a, const TallyRow& b) const { return a.drops < b.drops; }
};

template <typename OutOfOrder>
void Sort(std::vector<TallyRow>& rows, OutOfOrder out_of_order) {
  const std::size_t n = rows.size();
  for (std::size_t gap = n / 2; gap > 0; gap /= 2) {
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (std::size_t i = 0; i + gap < n; ++i) {
        if (out_of_order(rows[i], rows[i + gap])) {
          std::swap(rows[i], rows[i + gap]);
          exchanged = true;
        }
      }
    }
  }
}

}  // namespace

// Any other key leaves the rows as they are: no pair is ever out of order.
void SortTable(Run& run) {
  const std::string& key = run.settings.sortBy;
  if (key == "NAME") Sort(run.tally, ByName{});
  if (key == "NUMBER") Sort(run.tally, ByNumber{});
}

}  // namespace hangstat
