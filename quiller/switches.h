// The command line: one-letter switches after '-' or '/', taken left to
// right, and the help text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quiller/poster.h"

namespace quiller {

void print_help(std::ostream& out);

// Applies every argument in order; X and C read their files at their place.
// H prints the help text and stops the run with exit code 1.
void process_arguments(Poster& p, const std::vector<std::string>& args);

}  // namespace quiller
