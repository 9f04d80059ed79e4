#include "quiller/msgbase/read_window.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace msgbase {

platform::Result<std::size_t> ReadWindow::read_at(platform::File& file, std::uint64_t offset,
                                                  void* buf, std::size_t n) {
  if (n == 0) return std::size_t{0};
  if (n > size_) return file.read_at(offset, buf, n);
  if (!bytes_) {
    bytes_.reset(new (std::nothrow) std::uint8_t[size_]);
    if (!bytes_) return file.read_at(offset, buf, n);
  }
  // A piece shorter than it asked ends where the file ended when it was
  // read, and with writers kept out the file still ends there.
  const bool inside = have_ != kNone && offset >= start_ && offset - start_ <= have_ &&
                      (offset - start_ + n <= have_ || have_ < asked_);
  if (!inside) {
    // A walk that goes on after a drop goes on reading as far ahead.
    const bool onward = next_ != 0 && offset >= start_;
    next_ = onward ? std::min(next_ * 2, size_) : first_;
    have_ = kNone;
    const std::size_t ask = std::max(n, next_);
    auto got = file.read_at(offset, bytes_.get(), ask);
    if (!got.ok()) return got;
    start_ = offset;
    asked_ = ask;
    have_ = *got;
  }
  const std::size_t from = static_cast<std::size_t>(offset - start_);
  const std::size_t count = std::min(n, have_ - from);
  if (count != 0) std::memcpy(buf, bytes_.get() + from, count);
  return count;
}

bool ReadWindow::read_whole(platform::File& file, std::uint64_t offset, void* buf, std::size_t n) {
  auto got = read_at(file, offset, buf, n);
  return got.ok() && *got == n;
}

}  // namespace msgbase
