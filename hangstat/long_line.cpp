// Markers and the name of a line longer than the kept bytes.
#include "hangstat/long_line.h"

#include <algorithm>

#include "hangstat/text_ops.h"

namespace hangstat {

LongLine::LongLine(std::span<const std::string_view> markers, std::size_t tag, long nameOffset)
    : markers_(markers), tag_(tag), nameOffset_(nameOffset), first_(markers.size(), 0) {
  for (std::string_view m : markers_) overlap_ = std::max(overlap_, m.size() - 1);
}

void LongLine::more(std::string_view kept, std::string_view bytes) {
  if (passed_ == 0) {
    kept_ = kept.size();
    for (std::size_t i = 0; i < markers_.size(); ++i) first_[i] = Position(kept, markers_[i]);
    seen_.assign(kept.substr(kept.size() - std::min(kept.size(), overlap_)));
    window_.clear();
  } else {
    seen_.erase(0, seen_.size() - std::min(seen_.size(), overlap_));
  }
  // A marker not found yet may begin in the tail of the bytes before.
  const std::uint64_t at = kept_ + passed_;
  const std::uint64_t seenFrom = at - seen_.size();
  seen_.append(bytes);
  for (std::size_t i = 0; i < markers_.size(); ++i) {
    if (first_[i] != 0) continue;
    const std::size_t k = seen_.find(markers_[i]);
    if (k != std::string::npos) first_[i] = static_cast<long>(seenFrom + k + 1);
  }
  watch_name(at, bytes);
  passed_ += bytes.size();
}

// Keeps the bytes of [start, start + kKeepBytes) past the kept ones, where
// start is where the cut of the name begins as far as the line is known.
// A tag found only now lies in this piece or ends in it, so the window
// that it moves to begins in this piece or later.
void LongLine::watch_name(std::uint64_t from, std::string_view bytes) {
  const long tag = first_[tag_];
  const std::uint64_t start = static_cast<std::uint64_t>((tag > 0 ? tag : 0) + nameOffset_ - 1);
  const std::uint64_t windowFrom = std::max(start, kept_);
  if (windowFrom != windowFrom_) {
    window_.clear();
    windowFrom_ = windowFrom;
  }
  const std::uint64_t end = start + platform::kKeepBytes;
  const std::uint64_t lo = std::max(from, windowFrom_);
  const std::uint64_t hi = std::min<std::uint64_t>(from + bytes.size(), end);
  if (lo < hi && lo == windowFrom_ + window_.size())
    window_.append(bytes.substr(lo - from, hi - lo));
}

std::string LongLine::cut(std::string_view kept, long start, long length) const {
  if (start < 1 || length < 1) return {};
  const std::uint64_t s = static_cast<std::uint64_t>(start - 1);
  const std::uint64_t total = kept.size() + passed_;
  if (s >= total) return {};
  const std::uint64_t n = std::min<std::uint64_t>(
      {static_cast<std::uint64_t>(length), platform::kKeepBytes, total - s});
  std::string name;
  if (s < kept.size()) name.assign(kept.substr(s, std::min<std::uint64_t>(n, kept.size() - s)));
  // The bytes still wanted from past the kept ones.
  const std::uint64_t past = std::max<std::uint64_t>(s, kept.size());
  if (s + n > past && past >= windowFrom_ && past - windowFrom_ < window_.size())
    name.append(window_, past - windowFrom_, s + n - past);
  return name;
}

}  // namespace hangstat
