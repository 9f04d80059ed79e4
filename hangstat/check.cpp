#include "hangstat/check.h"

#include "platform/console.h"

namespace hangstat {

int CheckBoard() {
  // Not built yet: say so, and never pass for a board found sound.
  auto& screen = platform::Console::screen();
  screen.line("hangstat: --check is not built in this release; nothing was checked.");
  screen.flush();
  return 1;
}

}  // namespace hangstat
