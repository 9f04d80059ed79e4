// Reading the contents file that becomes the message text.
#pragma once

#include <string>

#include "quiller/poster.h"

namespace quiller {

// Replaces the run's text with the file's lines, each ending in CR; a Ctrl-Z
// ends the file. Reading stops once the text reaches the size limit, which
// the main flow then refuses. A missing or unreadable file ends the run.
void read_contents(Poster& p, const std::string& path);

}  // namespace quiller
