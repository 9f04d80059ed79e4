// hsmigrat: upgrades the 1.0x statistics file to the current layout, once.
// It takes no arguments and always exits with status 0.
#include <new>

#include "hsmigrat/upgrade.h"
#include "platform/console.h"

int main() {
  try {
    hsmigrat::Upgrade();
  } catch (const std::bad_alloc&) {
    auto& screen = platform::Console::screen();
    screen.line(" Error:  7  0 ");
    screen.flush();
  }
  return 0;
}
