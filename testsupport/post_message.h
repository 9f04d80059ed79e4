// Posting one message through the message-base layer, as the poster does, for
// the tests and fuzz targets that need a stored message.
#pragma once

#include <cstdint>
#include <string_view>

#include "quiller/msgbase/msgbase.h"

namespace testsupport {

// Creates a message in the open area, writes header, text and control
// block in one call, and closes it. True when all three steps succeeded.
inline bool post_message(msgbase::AreaHandle* area, const msgbase::MsgHeader& header,
                         std::string_view control, std::string_view text) {
  msgbase::MsgHandle* m = msgbase::open_message(area, msgbase::OPEN_CREATE, 0);
  if (m == nullptr) return false;
  const auto length = static_cast<std::uint32_t>(text.size());
  const bool written = msgbase::write_message(m, 0, &header, text.data(), length, length,
                                              static_cast<std::uint32_t>(control.size()),
                                              control.empty() ? nullptr : control.data()) == 0;
  return msgbase::close_message(m) == 0 && written;
}

}  // namespace testsupport
