// The poster's configuration file: one keyword line per setting, read at the
// place of the X switch that names it.
#pragma once

#include <string>

#include "quiller/poster.h"

namespace quiller {

// Reads the file named by p.configPath and applies its lines in order. A
// missing default "QUILLER.CFG" is passed over in silence; any other file
// that cannot be read ends the run.
void read_config_file(Poster& p);

// One line (or 510-character piece of a longer one).
void apply_config_line(Poster& p, std::string line);

}  // namespace quiller
