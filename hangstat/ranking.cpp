// The ranking of the statistics table: a shell sort with halving gaps whose
// every gap is finished by repeated exchange passes. Rows with equal keys
// end where these exact passes leave them, and every report and the saved
// statistics show that order, so the procedure must not be swapped for a
// library sort.
#include <string>
#include <utility>
#include <vector>

#include "hangstat/reports.h"

namespace hangstat {

namespace {

// Byte by byte as unsigned codes, a name that begins the other first
// (std::string compares through char_traits<char>, which is unsigned).
struct ByName {
  bool operator()(const TallyRow& a, const TallyRow& b) const { return a.name.compare(b.name) > 0; }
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
