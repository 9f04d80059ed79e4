// Control-string services for the drivers beyond the public ones.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>

namespace msgbase {

// extract_control over the first `length` bytes of `text` only (the text
// need not be terminated): a new control string, and in `block_size` the
// bytes the kludge block occupied. Null when memory runs out.
char* extract_control_bounded(const char* text, std::size_t length, std::size_t* block_size);

}  // namespace msgbase
