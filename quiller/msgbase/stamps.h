// DOS packed date and time stamps: packing and unpacking, from the clock and
// from a header's date text. Nothing here keeps state.
//
// Interface of msgbase: the programs include it.
#pragma once

#include "platform/clock.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

// 1 January 1980, 00:00:00.
inline constexpr DosStamp DEFAULT_STAMP{0x0021, 0x0000};

extern const char* const MONTH_NAMES[12];  // "Jan" .. "Dec"

// Each field keeps only its low bits; there is no range check. Seconds are
// kept in two-second steps.
DosStamp pack_stamp(const platform::LocalTime& t);

// What a stamp holds, field by field: year 1980 to 2107, seconds even.
struct StampFields {
  unsigned year, month, day, hour, minute, second;
};
StampFields unpack_stamp(DosStamp s);

DosStamp stamp_now();
// `text` is a buffer of at least 20 bytes holding at most 19 characters. An
// empty text receives the current local time; the stamp is always filled.
void stamp_from_text(char* text, DosStamp* stamp);

}  // namespace msgbase
