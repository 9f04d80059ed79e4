// A read-ahead window over one open file: reads that fall inside the piece
// read last are served from memory, so a walk along frames that mostly lie
// in file order costs one call per piece instead of one or more per frame.
//
// The window is a copy of the file as it was when the piece was read. Only a
// caller that keeps every writer out for as long as it keeps the window may
// read through one (a lock that writers honour, held since before the piece
// was read), and it drops the window before it lets them in again or writes
// to the file itself.
//
// Internal to msgbase: its drivers, checks and tests only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace msgbase {

class ReadWindow {
 public:
  static constexpr std::size_t kDefaultSize = 256u << 10;
  static constexpr std::size_t kFirstPiece = 4u << 10;

  ReadWindow() = default;
  // At most `size` bytes at a time; the first piece and every piece after a
  // step back is `first`, and each piece that goes on forward doubles it, so
  // that one look at a message costs little and a walk soon reads far ahead.
  explicit ReadWindow(std::size_t size, std::size_t first = kFirstPiece)
      : size_(size == 0 ? 1 : size), first_(std::clamp<std::size_t>(first, 1, size_)) {}
  ReadWindow(ReadWindow&&) noexcept = default;
  ReadWindow& operator=(ReadWindow&&) noexcept = default;

  // As File::read_at: up to n bytes at `offset`, fewer only at end of file.
  // A request larger than the window goes to the file directly, and so does
  // every request when memory for the window cannot be had.
  platform::Result<std::size_t> read_at(platform::File& file, std::uint64_t offset, void* buf,
                                        std::size_t n);
  // All n bytes, or false (a failure or the end of the file first).
  bool read_whole(platform::File& file, std::uint64_t offset, void* buf, std::size_t n);

  // Forgets the bytes; the next read goes to the file.
  void drop() { have_ = kNone; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  std::size_t size_ = kDefaultSize;
  std::size_t first_ = kFirstPiece;
  std::size_t next_ = 0;                   // what the next piece asks for
  std::unique_ptr<std::uint8_t[]> bytes_;  // allocated at the first fill
  std::uint64_t start_ = 0;
  std::size_t asked_ = 0;     // bytes the piece asked for
  std::size_t have_ = kNone;  // bytes of the piece; kNone: no piece
};

}  // namespace msgbase
