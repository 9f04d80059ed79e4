// The ranking of the statistics table: a shell sort with halving gaps whose
// every gap is finished by repeated exchange passes. Rows with equal keys
// end where these exact passes leave them, and every report and the saved
// statistics show that order, so the procedure must not be swapped for a
// library sort.
#include <string>
#include <utility>

#include "hangstat/reports.h"

namespace hangstat {

namespace {

// Byte by byte as unsigned codes, a name that begins the other first
// (std::string compares through char_traits<char>, which is unsigned).
bool OutOfOrder(const std::string& key, const TallyRow& a, const TallyRow& b) {
  if (key == "NAME") return a.name.compare(b.name) > 0;
  if (key == "NUMBER") return a.drops < b.drops;
  return false;
}

}  // namespace

void SortTable(Run& run) {
  auto& rows = run.tally;
  const std::string& key = run.settings.sortBy;
  const std::size_t n = rows.size();
  for (std::size_t gap = n / 2; gap > 0; gap /= 2) {
    bool exchanged = true;
    while (exchanged) {
      exchanged = false;
      for (std::size_t i = 0; i + gap < n; ++i) {
        if (OutOfOrder(key, rows[i], rows[i + gap])) {
          std::swap(rows[i], rows[i + gap]);
          exchanged = true;
        }
      }
    }
  }
}

}  // namespace hangstat
