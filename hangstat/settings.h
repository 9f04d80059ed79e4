// HANGSTAT.CFG: the keyword lines that fill the run's Settings.
#pragma once

#include <string_view>

#include "hangstat/state.h"

namespace hangstat {

inline constexpr const char* kConfigFile = "HANGSTAT.CFG";

// Reads HANGSTAT.CFG from the current directory into run.settings, printing
// " Unknown CFG Line : " for lines it does not know. False when the file is
// missing: the message and the bell have been given and the run must end.
bool ReadSettings(Run& run);

// Applies one configuration line (as read, before upper-casing) to settings.
// Exposed so that each keyword rule can be exercised on its own.
void ApplySettingsLine(Settings& settings, std::string_view line);

// The settings rules that run once all lines are in: default sender name,
// warnings off without an address or a template.
void FinishSettings(Settings& settings);

}  // namespace hangstat
