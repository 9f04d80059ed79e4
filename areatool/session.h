// One run's use of the message-base layer: started and ended with the run,
// areas opened and closed with every failure turned into an error line.
#pragma once

#include <ostream>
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
  // keeps writers out until it is closed.
  msgbase::AreaHandle* open_to_read();
  void close(msgbase::AreaHandle* area);

  // "areatool: AREA: text" on the error stream; the run will end with status 1.
  void error(const std::string& text);
  int status() const;

 private:
  msgbase::AreaHandle* open_as(std::uint16_t mode, bool reading);

  AreaName area_;
  std::ostream& err_;
  bool failed_ = false;
};

}  // namespace areatool
