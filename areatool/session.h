// One run's use of the message-base layer: started and ended with the run,
// areas opened and closed with every failure turned into an error line.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "areatool/commands.h"
#include "quiller/msgbase/msgbase.h"

namespace areatool {

class Session {
 public:
  Session(const AreaName& area, std::ostream& err);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The area opened in `mode` (0 existing only, 1 a new Squish base), or null
  // after an error line.
  msgbase::AreaHandle* open(std::uint16_t mode);
  // An existing area opened for reading only: nothing is written to it. A
  // Squish base is also locked for reading when the lock can be had, which
  // keeps writers out while it is read.
  msgbase::AreaHandle* open_to_read();
  // Closes the area, then writes out what output is still gathered.
  void close(msgbase::AreaHandle* area);

  // The stream a reading command prints to. What it gathers goes to `out`
  // with the read lock let go meanwhile, so that a reader who stops taking
  // output (a pager) holds up no writer: in pieces (write_out), before every
  // error line (which keeps their order) and at close.
  std::ostream& gather_output(msgbase::AreaHandle* area, std::ostream& out);
  // Writes out what is gathered once it has grown to a piece, or when `all`.
  void write_out(bool all = false);

  // "areatool: AREA: text" on the error stream; the run will end with status 1.
  void error(const std::string& text);
  int status() const;

 private:
  msgbase::AreaHandle* open_as(std::uint16_t mode, bool reading);
  static void hear_change_notice(bool warning, const std::string& text);

  AreaName area_;
  std::ostream& err_;
  bool failed_ = false;
  bool read_locked_ = false;
  msgbase::AreaHandle* reading_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostringstream gathered_;
};

}  // namespace areatool
