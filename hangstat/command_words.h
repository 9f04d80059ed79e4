// What hangstat's command tail asks besides a run: its help or version, and
// the words that switch nothing on.
#pragma once

#include <string_view>

namespace hangstat {

// True when the whole tail asks for the help or the version (-h, -?, /?,
// --help, --version, in any letter case); the answer is then printed, and
// the caller ends without reading or writing anything.
bool AnswerHelp(std::string_view commandTail);

// One line for each word of the tail that holds neither switch (-KMX, say).
void ReportIgnoredWords(std::string_view commandTail);

}  // namespace hangstat
