// Squish bases: not built yet; every open fails as for a missing base.
#include "quiller/msgbase/drivers.h"

namespace msgbase {

AreaHandle* squish_open_area(const char*, std::uint16_t, std::uint16_t) {
  msgbase_error = MB_NOT_FOUND;
  return nullptr;
}

int squish_area_exists(const char*) { return 0; }

}  // namespace msgbase
