// The command line: one-letter switches after '-' or '/', taken left to
// right, and the help text.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "quiller/poster.h"

namespace quiller {

void print_help(std::ostream& out);

// The long options ("--" and a name, in any letter case), found before any
// switch acts. A word that is the value of F, J, O or T is a value, whatever
// it starts with.
struct LongOptions {
  bool help = false;
  bool version = false;
  bool dryRun = false;
  std::string unknown;  // the first one not known; empty when none
};
LongOptions find_long_options(const std::vector<std::string>& args);

// Applies every argument in order; X and C read their files at their place.
// H prints the help text and stops the run with exit code 1. Long options
// are passed over: find_long_options has read them.
void process_arguments(Poster& p, const std::vector<std::string>& args);

}  // namespace quiller
