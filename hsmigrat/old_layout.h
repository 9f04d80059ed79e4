// Reading the statistics file of the 1.0x releases: one user name and one
// carrier-drop count per record, read item by item as those releases wrote it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace hsmigrat {

inline constexpr std::size_t kMaxRecords = 5001;

struct OldRecord {
  std::string name;
  long drops = 0;
};

struct OldFile {
  std::vector<OldRecord> records;  // file order
  bool tooMany = false;            // more than kMaxRecords; records is then cut short
  // The 1-based record whose count is no 16-bit whole number, 0 when all are.
  std::size_t badCount = 0;
};

// True when some line holds more than two items (commas outside double quotes
// counted per line), as every line of the current layout does. Such a file
// must never be converted again.
bool HasCurrentLayout(std::string_view bytes);

// Reads every record. A record cut short by the end of the file fails with
// code 62. Double quotes inside a name are dropped, since the new file could
// not read such a name back whole.
platform::Result<OldFile> ReadOldFile(std::string_view bytes);

}  // namespace hsmigrat
