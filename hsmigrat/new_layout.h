// Writing the records of the old file in the current statistics layout.
#pragma once

#include <string>
#include <vector>

#include "hsmigrat/old_layout.h"

namespace hsmigrat {

// One CR LF line per record: the name in double quotes, the old count as
// drops and 0 for the six other counts.
std::string NewLayoutOf(const std::vector<OldRecord>& records);

}  // namespace hsmigrat
