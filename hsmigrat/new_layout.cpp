// The current statistics layout for converted records.
#include "hsmigrat/new_layout.h"

namespace hsmigrat {

std::string NewLayoutOf(const std::vector<OldRecord>& records) {
  std::string out;
  for (const OldRecord& record : records)
    out += "\"" + record.name + "\"," + std::to_string(record.drops) + ",0,0,0,0,0,0\r\n";
  return out;
}

}  // namespace hsmigrat
