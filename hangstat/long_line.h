// A log line (or door record) longer than the bytes a reader keeps of it.
// The markers are looked for in all of it as its bytes stream past, and of
// the name that the scanner cuts from it the bytes past the kept ones are
// kept too, at most platform::kKeepBytes of them: the whole line never is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace hangstat {

class LongLine final : public platform::PassedOver {
 public:
  // `markers`: every marker whose first position is wanted; markers[tag]
  // stands in front of the name, which starts `nameOffset` characters after
  // the tag's position (after position 0 when the tag is absent).
  LongLine(std::span<const std::string_view> markers, std::size_t tag, long nameOffset);

  // Forgets the line; called after a line that was cut short.
  void reset() { passed_ = 0; }
  // True when bytes of the line were passed over, so that the kept bytes
  // are not the whole line.
  bool cut_short() const { return passed_ > 0; }

  void more(std::string_view kept, std::string_view bytes) override;

  // 1-based position of the first markers[i] in the whole line, 0 if absent.
  long position(std::size_t i) const { return first_[i]; }
  // The `length` characters of the whole line from 1-based `start` = the
  // tag's position + nameOffset (fewer when the line ends first, none past
  // its end), at most kKeepBytes of them. `kept` is what the reader kept.
  std::string cut(std::string_view kept, long start, long length) const;

 private:
  void watch_name(std::uint64_t from, std::string_view bytes);

  std::span<const std::string_view> markers_;
  std::size_t tag_;
  long nameOffset_;
  std::size_t overlap_ = 0;  // bytes a marker can reach back into the last piece
  std::uint64_t kept_ = 0;   // bytes kept of the line
  std::uint64_t passed_ = 0;
  std::vector<long> first_;
  std::string seen_;  // the tail of the bytes before the current piece, then the piece
  // Bytes of the name window past the kept ones: the window starts at the
  // 0-based position windowFrom_.
  std::string window_;
  std::uint64_t windowFrom_ = 0;
};

}  // namespace hangstat
