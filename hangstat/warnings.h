// Warning messages to users over a threshold, posted through the message
// poster with a filled-in template.
#pragma once

#include <string>
#include <string_view>

#include "hangstat/state.h"

namespace hangstat {

inline constexpr const char* kContentsFile = "MSGTMP$$.$";
inline constexpr const char* kPosterConfig = "quiller.cfg";
inline constexpr const char* kPosterCommand = "quiller -xQuiller.cfg > nul";

// The tests for carrier drops, input time-outs and leech use, in that order:
// a kind is warned about when its threshold is above 0, the count has
// reached it, and the count has grown since the last warning of the kind.
void WarnRow(Run& run, TallyRow& row);

// Posts one warning of kind 'D', 'I' or 'L' with the template at
// `templatePath`. A template that cannot be opened sends nothing and changes
// nothing. Otherwise the row's mark for the kind and its warning count are
// updated, whatever the poster then does.
void SendWarning(Run& run, TallyRow& row, const std::string& templatePath, char kind);

// `line` with every "%N" replaced by `count`, scanned once from the left.
std::string FillCount(std::string_view line, std::string_view count);

// A user name as it may stand in a keyword line: every byte below 0x20 is
// written as a blank, so that no name can end its line and add keywords.
std::string PosterName(std::string_view name);

}  // namespace hangstat
