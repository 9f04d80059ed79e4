// Internal to the platform layer: the steps that both host files share.
#pragma once

#include <string_view>

namespace platform {

// ".NAME.<digits>-<digits>.tmp" or ".NAME.<digits>.tmp" with NAME matching
// the DOS wildcard: a temporary file of a replacement (see Replacement).
bool is_temporary_of(std::string_view entry, std::string_view pattern);

}  // namespace platform
