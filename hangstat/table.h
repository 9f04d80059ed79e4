// What every report and bulletin shares: frame lines, number and name
// fields, the display form of user names, the sysop test, the ranked
// carrier-drop table, and file access that reports to the run's trap.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"
#include "platform/text.h"

namespace hangstat {

inline constexpr int kFrameWidth = 77;  // columns between the two vertical bars
inline constexpr int kNameField = 39;
inline constexpr int kRankCountField = 38;

enum class FrameEdge { kTop, kSeparator, kBottom };

// FrameColour + the border line of the given kind (79 visible characters).
std::string FrameLine(const Settings& settings, FrameEdge edge);
// FrameColour + the vertical bar that opens and closes a framed line.
std::string Bar(const Settings& settings);

// One blank, the digits, blanks up to `width`; wider only when the digits
// do not fit.
std::string NumberField(float count, int width);

// The name as written into reports: "[" and "]" become "(" and ")", so that
// no user name can open a colour tag.
std::string DisplayName(std::string_view name);
// n blanks (none when n is not positive).
std::string Blanks(int n);
// `text` left-aligned in `width` columns: cut when longer, blanks after it.
std::string Fit(std::string_view text, int width);
// The display form of a name in the 39-column name field.
std::string NameField(std::string_view name);

// Bar, NameField and NumberField appended to a line being built: a table of
// thousands of rows then makes no string per field.
void AppendBar(std::string& line, const Settings& settings);
void AppendNameField(std::string& line, std::string_view name);
void AppendNumberField(std::string& line, float count, int width);

// True when `name` is one of the configured SYSOP names, letter case ignored.
bool IsSysopName(const Settings& settings, std::string_view name);

// Writes one line and its CR LF; a failure goes to the trap.
void WriteLine(Run& run, platform::TextWriter& out, std::string_view line);
// Closes the file; a failure goes to the trap.
void CloseOutput(Run& run, platform::TextWriter& out);
// Every line of a text file, without line ends, each cut to
// platform::kKeepBytes; nothing (openFailed set) when the path is missing or
// refused. With ctrl_z_ends a 0x1A ends the file.
std::optional<std::vector<std::string>> ReadLines(Run& run, const std::string& path,
                                                  bool ctrl_z_ends);

// The framed list of users with carrier drops, in table order: `start`
// (top border or separator), one line per listed user, the bottom border.
// Rows without a name, sysops and users without drops are left out.
void WriteRankedTable(Run& run, platform::TextWriter& out, FrameEdge start);

}  // namespace hangstat
