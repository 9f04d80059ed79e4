// The PC's code page 437, in which the reports and the screen text are
// written, as the Unicode characters its upper half stands for. The lower
// half is left as it is: 0x20-0x7E are ASCII anyway, and the control bytes
// (the bell above all) must keep their meaning rather than become the PC's
// little pictures.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The character byte stands for: its own value below 0x80.
char16_t cp437_unicode(unsigned char byte);

// Text in code page 437 as UTF-8.
std::string cp437_to_utf8(std::string_view text);

}  // namespace platform
