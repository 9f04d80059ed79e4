// HANGSTAT.CFG: the keyword lines that fill the run's Settings.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/state.h"

namespace hangstat {

inline constexpr const char* kConfigFile = "HANGSTAT.CFG";

// Reads HANGSTAT.CFG from the current directory into run.settings, printing
// " Unknown CFG Line : " for lines it does not know. False when the file is
// missing: the message and the bell have been given and the run must end.
bool ReadSettings(Run& run);

// Applies one configuration line (as read, before upper-casing) to settings,
// printing " Unknown CFG Line : " for a line it does not know.
void ApplySettingsLine(Settings& settings, std::string_view line);

// The same without the line: false when the line holds no keyword.
bool ApplyKnownLine(Settings& settings, std::string_view line);

// Hands every line of HANGSTAT.CFG to `each` with its number (from 1), a
// UTF-8 byte-order mark before the first line left out. A file that cannot
// be read ends the loop through the trap; true when it was read whole.
bool ForEachSettingsLine(Run& run, const std::function<void(int, std::string_view)>& each);

// False for the lines the settings pass over: empty ones and comments.
bool IsSettingsLine(std::string_view line);

// A path of the settings with the keyword that names it.
struct NamedPath {
  std::string keyword;
  std::string value;
};

// The paths the settings name, in the order a run uses them; empty ones left out.
std::vector<NamedPath> SettingsPaths(const Settings& settings);

// " MAXLOG C:\LOGS\MAX.LOG: the drive letter is dropped on this host (looked
// up as /LOGS/MAX.LOG)"
std::string DriveDroppedText(const NamedPath& path);

// The settings rules that run once all lines are in: default sender name,
// warnings off without an address or a template.
void FinishSettings(Settings& settings);

}  // namespace hangstat
