// The four subcommands of areatool. Each prints its results on `out` and its
// errors on `err`, one line each, and returns the exit status.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace areatool {

struct AreaName {
  std::string path;  // a *.MSG directory, or a Squish base without its extension
  bool squish = false;
  bool echo = false;  // a *.MSG echo area: message 1 holds the high-water mark
};

// Whether the area is a *.MSG directory or a Squish base: as the command line
// said, else from what the name finds (one line on `err` says which), taking
// "AREA.sqd" or "AREA.sqi" as the base AREA. The result is an exit status:
// kExitOk when `area` is ready to open, else after an error line.
enum class AreaKind { kFound, kSquish, kMsg };
int find_area_kind(AreaName& area, AreaKind given, std::ostream& err);

int list_area(const AreaName& area, std::ostream& out, std::ostream& err);
int show_message(const AreaName& area, std::uint32_t number, std::ostream& out, std::ostream& err);
int check_area(const AreaName& area, std::ostream& out, std::ostream& err);
// Refuses, changing nothing, when either file of the base exists already.
int create_base(const std::string& path, std::ostream& err);

}  // namespace areatool
