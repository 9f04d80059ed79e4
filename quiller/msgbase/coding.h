// Little-endian field coders for the stored records: every on-disk field is
// moved through these, never by copying a struct.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quiller/msgbase/msgbase.h"

namespace msgbase {

inline std::uint16_t get_u16le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void put_u16le(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_u32le(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// A fixed-width text field: the bytes of `text` up to its NUL or `width`,
// whichever comes first, the rest of the field zero.
inline void put_text(std::uint8_t* p, const char* text, std::size_t width) {
  std::memset(p, 0, width);
  for (std::size_t i = 0; i < width && text[i] != '\0'; ++i)
    p[i] = static_cast<std::uint8_t>(text[i]);
}

inline void put_stamp(std::uint8_t* p, const DosStamp& s) {
  put_u16le(p, s.date);
  put_u16le(p + 2, s.time);
}

inline DosStamp get_stamp(const std::uint8_t* p) {
  return DosStamp{get_u16le(p), get_u16le(p + 2)};
}

inline void put_address(std::uint8_t* p, const NetAddress& a) {
  put_u16le(p, a.zone);
  put_u16le(p + 2, a.net);
  put_u16le(p + 4, a.node);
  put_u16le(p + 6, a.point);
}

inline NetAddress get_address(const std::uint8_t* p) {
  return NetAddress{get_u16le(p), get_u16le(p + 2), get_u16le(p + 4), get_u16le(p + 6)};
}

}  // namespace msgbase
