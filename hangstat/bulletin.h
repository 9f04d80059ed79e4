// The two public bulletins: HANGSTAT.MEC from the built-in notice, or the
// sysop's header file followed by the ranked table.
#pragma once

#include <string>
#include <vector>

#include "hangstat/state.h"

namespace hangstat {

// The 21 lines of the built-in notice that heads HANGSTAT.MEC.
std::vector<std::string> NoticeLines();

// MECPATH + "HANGSTAT" + everything from the first "." of the HEADERFILE
// value (the whole value when it has none).
std::string HeaderBulletinName(const Settings& settings);

}  // namespace hangstat
