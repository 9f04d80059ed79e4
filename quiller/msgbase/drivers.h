// The entry points of the two area drivers, called by open_area and area_exists,
// and the one way either makes an area. A driver's operations carry its name
// (msg_read_message, squish_read_message), so that none hides the public
// wrapper of the same operation.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "quiller/msgbase/failure.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

// The one way an area is made: the handle, the area's own copy of its
// driver's table and the driver's data come together or not at all (null,
// MB_NO_MEMORY), and delete_area() frees the three together.
template <class Data>
AreaHandle* new_area(const AreaOps& ops, std::uint16_t type) {
  auto* area = new (std::nothrow) AreaHandle{};
  auto* own_ops = new (std::nothrow) AreaOps(ops);
  auto* data = new (std::nothrow) Data{};
  if (area == nullptr || own_ops == nullptr || data == nullptr) {
    delete data;
    delete own_ops;
    delete area;
    return fail(MB_NO_MEMORY);
  }
  area->id = AREA_ID;
  area->length = sizeof(AreaHandle);
  area->echo = (type & AREA_TYPE_ECHO) ? 1 : 0;
  area->ops = own_ops;
  area->driver_data = data;
  return area;
}

template <class Data>
void delete_area(AreaHandle* area) {
  delete static_cast<Data*>(area->driver_data);
  delete area->ops;
  area->id = 0;
  delete area;
}

AreaHandle* msg_open_area(const char* path, std::uint16_t mode, std::uint16_t type);
AreaHandle* msg_open_area_for_reading(const char* path, std::uint16_t type);
int msg_area_exists(const char* path);
// Where a *.MSG area keeps the last MSGID serial it gave out.
std::string msg_serial_path(AreaHandle* area);

AreaHandle* squish_open_area(const char* path, std::uint16_t mode, std::uint16_t type);
int squish_area_exists(const char* path);
AreaHandle* squish_open_area_for_reading(const char* path, std::uint16_t type);

}  // namespace msgbase
