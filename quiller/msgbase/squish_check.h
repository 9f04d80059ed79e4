// A walk over a Squish base's two files that reports every structural
// problem it finds. It reads the files directly (never through an open area,
// which would write the header back) and trusts no length or offset it reads.
//
// Interface of msgbase: the programs include it.
#pragma once

#include <string>
#include <vector>

namespace msgbase {

struct CheckReport {
  // Damage: a reader or a writer of the base would go wrong here.
  std::vector<std::string> problems;
  // States the format allows that a sysop may still want to know about, such
  // as room no chain reaches after an interrupted write.
  std::vector<std::string> notes;
  // Messages found on an intact chain.
  unsigned long messages = 0;
};

// `base_path` is the base's name without ".sqd" / ".sqi".
CheckReport check_squish_base(const std::string& base_path);

// Whether a program stopped in the middle of a change left its journal
// beside the base, for the next change to put back.
bool squish_journal_pending(const std::string& base_path);

}  // namespace msgbase
