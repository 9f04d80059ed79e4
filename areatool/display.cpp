// Printable forms of stored bytes and header fields.
#include "areatool/display.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/fields.h"
#include "quiller/msgbase/stamps.h"

namespace areatool {

namespace {

// Flipping bit 0x40 gives the caret letter: 0x01 becomes 'A' (0x41) and 0x7F becomes '?' (0x3F).
// The parameter is unsigned because bytes from 0x80 up would be negative in a signed char and pass
// for control bytes.
void put_byte(std::string& out, unsigned char c) {
  if (c < 0x20 || c == 0x7F) {
    out += '^';
    out += static_cast<char>(c ^ 0x40);
  } else {
    out += static_cast<char>(c);
  }
}

// Names of the FTS-0001 attribute bits; 0x0400 has none.
struct Bit {
  std::uint32_t value;
  const char* name;
};
constexpr Bit kBits[] = {
    {0x0001, "Private"},
    {0x0002, "Crash"},
    {0x0004, "Received"},
    {0x0008, "Sent"},
    {0x0010, "FileAttached"},
    {0x0020, "InTransit"},
    {0x0040, "Orphan"},
    {0x0080, "KillSent"},
    {0x0100, "Local"},
    {0x0200, "Hold"},
    {0x0800, "FileRequest"},
    {0x1000, "ReturnReceiptRequest"},
    {0x2000, "IsReturnReceipt"},
    {0x4000, "AuditRequest"},
    {0x8000, "FileUpdateRequest"},
};

}  // namespace

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) put_byte(out, static_cast<unsigned char>(c));
  return out;
}

// The field is cut before it is escaped; the other way round its NUL would become "^@" and no
// longer end it.
std::string field_text(const char* field, std::size_t width) {
  return printable(platform::field_text(field, width));
}

std::string stamp_text(msgbase::DosStamp s, bool seconds) {
  // Both halves must be zero: date 0 with time 1 is printed as 1980-00-00 00:00:02.
  if (s.date == 0 && s.time == 0) return "-";
  const msgbase::StampFields f = msgbase::unpack_stamp(s);
  // By hand, not snprintf: list formats one stamp per message. Every field
  // fits its digits (the year at most 2107, the rest at most 63).
  char text[] = "0000-00-00 00:00:00";
  // Fills from the last digit backwards, so leading zeros come by themselves: put(5, 3, 2) writes
  // '3' at 6 and '0' at 5.
  auto put = [&text](std::size_t at, unsigned v, int digits) {
    for (int i = digits - 1; i >= 0; --i, v /= 10) text[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, f.year, 4);
  put(5, f.month, 2);
  put(8, f.day, 2);
  put(11, f.hour, 2);
  put(14, f.minute, 2);
  put(17, f.second, 2);
  // The first 16 characters end with the minutes, all 19 with the seconds.
  return std::string(text, seconds ? 19 : 16);
}

std::string address_text(const msgbase::NetAddress& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%u/%u.%u", a.zone, a.net, a.node, a.point);
  return text;
}

std::string attribute_text(std::uint32_t attributes) {
  char text[16];
  // Values above 16 bits get eight digits, as in 0x00010001. A bit that kBits does not name shows
  // up in this number alone.
  std::snprintf(text, sizeof text, attributes > 0xFFFF ? "0x%08X" : "0x%04X", attributes);
  std::string out = text;
  for (const Bit& b : kBits)
    if (attributes & b.value) out += std::string(" ") + b.name;
  return out;
}

std::string control_lines(std::string_view control) {
  std::string out;
  bool line_open = false;
  for (char c : control) {
    // print_control passes a buffer filled with NULs and one byte longer than the control text, so
    // the scan ends here and no padding is printed.
    if (c == '\0') break;
    // Posters may end each line with CR or LF as well; that is no part of it.
    const bool line_end = c == '\r' || c == '\n';
    // A 0x01 closes the line before it and then opens its own: "\x01A\x01B\r" gives "^AA" and
    // "^AB". Since only an open line is closed, CR LF makes one break and not two.
    if ((line_end || c == '\x01') && line_open) {
      out += '\n';
      line_open = false;
    }
    if (line_end) continue;
    put_byte(out, static_cast<unsigned char>(c));
    line_open = true;
  }
  if (line_open) out += '\n';
  return out;
}

std::string error_text(std::uint16_t code) {
  // Indexed by the layer's error word, MB_OK to MB_MESSAGES_OPEN.
  static constexpr const char* kTexts[] = {
      "no error reported",
      "the handle is not valid",
      "a stored record cannot be read whole or is damaged",
      "out of memory",
      "a write failed",
      "not found",
      "the message chain leads back to the current message",
      "messages are still open",
  };
  // A code added or dropped without its text fails to compile; the order of the texts is not
  // checked and has to be kept by hand.
  static_assert(std::size(kTexts) == msgbase::MB_MESSAGES_OPEN + 1);
  if (code < std::size(kTexts)) return kTexts[code];
  return "error " + std::to_string(code);
}

// The state lives in the object, so a CR at the end of one piece and the LF that opens the next
// still make a single line break.
bool TextPrinter::write(std::string_view piece) {
  if (ended_) return false;
  std::string out;
  out.reserve(piece.size() + piece.size() / 8);
  for (char c : piece) {
    // Only an LF straight after a CR is swallowed; any other goes to put_byte and shows as ^J.
    const bool lf_of_crlf = after_cr_ && c == '\n';
    after_cr_ = false;
    if (lf_of_crlf) continue;
    if (c == '\0') {
      ended_ = true;
      break;
    }
    if (c == '\r') {
      out += '\n';
      after_cr_ = true;
      line_open_ = false;
      continue;
    }
    put_byte(out, static_cast<unsigned char>(c));
    line_open_ = true;
  }
  // What stood before a NUL is still written by the call that returns false.
  out_ << out;
  return !ended_;
}

// Needed after a NUL as well, which leaves the line open. A second call adds nothing.
void TextPrinter::finish() {
  if (line_open_) out_ << '\n';
  line_open_ = false;
}

}  // namespace areatool
