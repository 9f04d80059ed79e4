// Warning messages to users over a threshold, posted through the message
// poster with a filled-in template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"

namespace hangstat {

inline constexpr const char* kContentsFile = "MSGTMP$$.$";
inline constexpr const char* kPosterConfig = "quiller.cfg";
inline constexpr const char* kPosterCommand = "quiller -xQuiller.cfg > nul";

struct Posting;

// The tests for carrier drops, input time-outs and leech use, in that order:
// a kind is due when its threshold is above 0, the count has reached it, and
// the count has grown since the last warning of the kind. Posts each due
// warning and gives how many were posted. A name holding control bytes is
// not warned (one line says so).
int WarnRow(Run& run, Posting& posting, TallyRow& row);

// How many warnings WarnRow would post for the row if every post succeeded:
// the due kinds whose template can be opened, none when the poster or the
// area is missing or the name is not fit to be posted to.
int WarningsDue(Run& run, Posting& posting, const TallyRow& row);

// Posts one warning of kind 'D', 'I' or 'L' with the template at
// `templatePath`. A template that cannot be opened sends nothing and says
// nothing; an empty one is not posted (one line). Only when the poster ends
// with status 0 are the row's mark for the kind and its warning count
// updated; otherwise one line names the user, the kind and the status, and
// the warning stays due. True when posted.
bool SendWarning(Run& run, Posting& posting, TallyRow& row, const std::string& templatePath,
                 char kind);

// The subject of a kind's warning; null for a letter that is no kind.
const char* WarningSubject(char kind);

// What a posted warning changes in its row: the kind's mark becomes `count`
// (unless it is higher already) and one more warning is sent.
void CountWarningSent(TallyRow& row, char kind, float count);

// `line` with every "%N" replaced by `count`, scanned once from the left.
std::string FillCount(std::string_view line, std::string_view count);

// The most of a name the poster keeps in its TO and FROM fields.
inline constexpr std::size_t kPosterNameBytes = 36;

// A name as it stands in a keyword line: its first 36 bytes, so that no name
// can run on into a line of its own.
std::string PosterName(std::string_view name);

// True when a byte of the name is below 0x20: such a name cannot be written
// into a keyword line as it is, and written otherwise it names another user.
bool HasControlBytes(std::string_view name);

// The nine keyword lines of the poster's configuration for one warning.
std::vector<std::string> PosterConfigLines(const Settings& settings, const TallyRow& row,
                                           const char* subject);

}  // namespace hangstat
