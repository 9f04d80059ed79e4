// The entry points of the two area drivers, called by open_area and area_exists.
#pragma once

#include <cstdint>
#include <string>

#include "quiller/msgbase/msgbase.h"

namespace msgbase {

AreaHandle* msg_open_area(const char* path, std::uint16_t mode, std::uint16_t type);
int msg_area_exists(const char* path);
// Where a *.MSG area keeps the last MSGID serial it gave out.
std::string msg_serial_path(AreaHandle* area);

AreaHandle* squish_open_area(const char* path, std::uint16_t mode, std::uint16_t type);
int squish_area_exists(const char* path);
AreaHandle* squish_open_area_for_reading(const char* path, std::uint16_t type);

}  // namespace msgbase
