// A walk over a *.MSG area's directory that reports every file the driver
// would skip or misread. It reads the files directly, never through an open
// area, and changes nothing.
//
// Interface of msgbase: the programs include it.
#pragma once

#include <string>

#include "quiller/msgbase/squish_check.h"

namespace msgbase {

// `dir` is the area's directory as a DOS or host path. In an echo area
// (`echo`) message 1 must be the high-water message. `messages` counts the
// message numbers the driver would list.
CheckReport check_msg_area(const std::string& dir, bool echo);

}  // namespace msgbase
