// The stored message of a *.MSG area: a fixed 190-byte header followed by
// the text (kludge lines first), and the high-water message kept as
// message 1 of an echo area.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quiller/msgbase/msgbase.h"

namespace msgbase {

inline constexpr std::size_t STORED_HEADER_SIZE = 190;

// Field widths of the stored header's texts; each keeps its last byte NUL.
inline constexpr std::size_t STORED_NAME_SIZE = 36;
inline constexpr std::size_t STORED_SUBJECT_SIZE = 72;
inline constexpr std::size_t STORED_DATE_SIZE = 20;

// Offsets of the bytes a reader forces to NUL before it trusts the texts.
inline constexpr std::size_t STORED_FROM_END = 35;
inline constexpr std::size_t STORED_TO_END = 71;
inline constexpr std::size_t STORED_SUBJECT_END = 143;
inline constexpr std::size_t STORED_DATE_END = 163;

struct StoredHeader {
  char from[STORED_NAME_SIZE] = {};
  char to[STORED_NAME_SIZE] = {};
  char subject[STORED_SUBJECT_SIZE] = {};
  char date[STORED_DATE_SIZE] = {};
  std::uint16_t times_read = 0;  // with cost, carries the origin point
  std::uint16_t dest_node = 0;
  std::uint16_t orig_node = 0;
  std::uint16_t cost = 0;
  std::uint16_t orig_net = 0;
  std::uint16_t dest_net = 0;
  DosStamp written;
  DosStamp arrived;
  std::uint16_t reply_to = 0;
  std::uint16_t attribute = 0;
  std::uint16_t next_reply = 0;
};

void encode_stored_header(const StoredHeader& header, std::uint8_t out[STORED_HEADER_SIZE]);
StoredHeader decode_stored_header(const std::uint8_t in[STORED_HEADER_SIZE]);

// MsgHeader to its stored form: names cut to 35 bytes, zones dropped (they
// travel in an INTL line), the origin point in times read and cost.
StoredHeader stored_from_header(const MsgHeader& header);
// The stored form to a MsgHeader whose zones are `default_zone`. An
// implausible stamp is taken from the date text instead, which may fill an
// empty date text with the current time.
MsgHeader header_from_stored(StoredHeader& stored, std::uint16_t default_zone);

// "dd Mmm yy  hh:mm:ss" from a stamp; a day of 0 shows as 01, a month of 0
// or above 12 as Jan.
void format_fts_date(DosStamp stamp, char out[STORED_DATE_SIZE]);

// The INTL, FMPT and TOPT lines (each ending in CR) that a header needs.
std::string header_kludge_lines(const MsgHeader& header, std::uint16_t default_zone);

// Message 1 of an echo area holds the high-water mark in its reply_to.
inline constexpr char HIGH_WATER_NAME[] = "-=|\xFFSquishMail\xFF|=-";
inline constexpr char HIGH_WATER_SUBJECT[] = "High wadda' mark";
inline constexpr std::uint32_t HIGH_WATER_ATTRIBUTES = 0x010D;
inline constexpr char HIGH_WATER_TEXT[] =
    "NOECHO\r\r"
    "Please ignore.  This message is only used by the SquishMail system to store\r"
    "the high water mark for each conference area."
    "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r"  // 27
    "(Orvik was here!)\r\r\r";
inline constexpr std::uint32_t HIGH_WATER_TEXT_SIZE = sizeof HIGH_WATER_TEXT;  // its NUL included
static_assert(HIGH_WATER_TEXT_SIZE == 177);

}  // namespace msgbase
