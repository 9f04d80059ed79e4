// How a msgbase operation ends: `return fail(MB_FILE_ERROR);` leaves the
// reason in msgbase_error and gives the failure value of the operation's
// return type; `return succeed(value);` clears the word. Also the whole
// positioned transfers the drivers use.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/file.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

// Converts to what a failed operation returns: false, a null pointer, -1 for
// a signed count and ALL_ONES for a 32-bit unsigned one.
struct Failed {
  template <class T>
  constexpr operator T() const {
    if constexpr (std::is_same_v<T, bool>) {
      return false;
    } else if constexpr (!std::is_arithmetic_v<T> && std::is_constructible_v<T, std::nullptr_t>) {
      return nullptr;
    } else {
      static_assert(std::is_signed_v<T> || std::is_same_v<T, std::uint32_t>,
                    "say the failure value: fail(code, value)");
      return static_cast<T>(-1);
    }
  }
};

inline Failed fail(std::uint16_t code) {
  msgbase_error = code;
  return {};
}

// For operations whose failure value is not the usual one of their type.
template <class T>
T fail(std::uint16_t code, T value) {
  msgbase_error = code;
  return value;
}

template <class T>
T succeed(T value) {
  msgbase_error = MB_OK;
  return value;
}

// Keeps the error word across a clean-up or a probe that may set it: what
// stood before comes back when the guard goes, unless drop() let the
// operation's own failure stand.
class KeepError {
 public:
  KeepError() : saved_(msgbase_error) {}
  ~KeepError() {
    if (keep_) msgbase_error = saved_;
  }
  KeepError(const KeepError&) = delete;
  KeepError& operator=(const KeepError&) = delete;
  void drop() { keep_ = false; }

 private:
  std::uint16_t saved_;
  bool keep_ = true;
};

// Positioned transfers of on-disk records: a short one counts as a failure.
inline bool read_whole(platform::File& file, std::uint64_t offset, void* buffer,
                       std::size_t count) {
  auto n = file.read_at(offset, buffer, count);
  return n.ok() && *n == count;
}
inline bool write_whole(platform::File& file, std::uint64_t offset, const void* buffer,
                        std::size_t count) {
  auto n = file.write_at(offset, buffer, count);
  return n.ok() && *n == count;
}

}  // namespace msgbase
