// Building the three things a message is written from: the header's
// addresses and stamps, the text with its tear and origin lines, and the
// control lines (MSGID, and INTL between zones).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "quiller/msgbase/msgbase.h"

namespace quiller {

// "zone:net/node[.point]" with ':', '/' and '.' all separating parts. With
// three or four parts the target is set (a missing point is 0) and the result
// is true; with fewer the target is left alone and the result is false.
bool parse_address(std::string_view text, msgbase::NetAddress& target);

// "(zone:net/node.point)", each part as a signed 16-bit number.
std::string origin_address_text(const msgbase::NetAddress& address);

// The origin line followed by the address text, cut so that it stays within
// 76 characters; an uncut line gets one blank before the address.
std::string finish_origin_line(std::string origin_line, std::string_view address_text);

// CR, the tear line, CR, the origin line, CR.
std::string message_tail(std::string_view finished_origin_line);

// The poster's control lines, each starting with 0x01 and ending with CR:
// an INTL line when both zones are set and differ, then the MSGID line with
// the serial as eight hex digits.
std::string build_control(const msgbase::NetAddress& orig, const msgbase::NetAddress& dest,
                          std::uint32_t serial);

}  // namespace quiller
