// Posting one message through the message-base layer, as the poster does, for
// the tests and fuzz targets that need a stored message.
#pragma once

#include <cstdint>
#include <string_view>

#include "quiller/msgbase/msgbase.h"

namespace testsupport {

// Creates message `number` (0: a new one) in the open area, writes header,
// text and control block in one call, and closes it. True when all three
// steps succeeded; `took` (when given) gets the area's current number read
// after the write, where a *.MSG message takes its number.
inline bool post_message(msgbase::AreaHandle* area, const msgbase::MsgHeader& header,
                         std::string_view control, std::string_view text, std::uint32_t number = 0,
                         std::uint32_t* took = nullptr) {
  msgbase::MsgHandle* m = msgbase::open_message(area, msgbase::OPEN_CREATE, number);
  if (m == nullptr) return false;
  const auto length = static_cast<std::uint32_t>(text.size());
  const bool written = msgbase::write_message(m, 0, &header, text.data(), length, length,
                                              static_cast<std::uint32_t>(control.size()),
                                              control.empty() ? nullptr : control.data()) == 0;
  if (took != nullptr) *took = area->current_number;
  return msgbase::close_message(m) == 0 && written;
}

}  // namespace testsupport
