// Reading the statistics file of the 1.0x releases: one user name and one
// carrier-drop count per record, read item by item as those releases wrote it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"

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
  // Some line read holds more than two items, as every line of the current
  // layout does: such a file must never be converted again.
  bool currentLayout = false;
  // The failure that ended the reading early (code 62 for a record cut
  // short by the end of the file); the records and the layout test cover
  // what was read up to it.
  platform::Status status;
};

// Tells the current layout by its lines: more than one comma outside double
// quotes on one line. Fed every byte read, in order.
class LayoutCheck {
 public:
  void add(char c);
  bool current() const { return current_; }

 private:
  int commas_ = 0;
  bool quoted_ = false;
  bool current_ = false;
};

// The same test over bytes held whole.
bool HasCurrentLayout(std::string_view bytes);

// Reads every record, the layout test going along. A record cut short by the
// end of the file fails with code 62. A 0x1A byte where a record would begin
// ends the file (inside a quoted name it is a byte of the name). Of a name or
// count at most platform::kKeepBytes bytes are kept. Double quotes inside a
// name are dropped, since the new file could not read such a name back whole.
OldFile ReadOldFile(platform::TextReader& in);

}  // namespace hsmigrat
