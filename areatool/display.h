// What areatool prints of stored bytes: names and texts as code page 437
// bytes, but never a control byte that a terminal would act on, and the
// header's stamps, addresses and attributes in readable form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "quiller/msgbase/msgbase.h"

namespace areatool {

// Every byte below 0x20 and 0x7F in caret notation (0x01 as ^A, 0x1B as
// ^[, 0x7F as ^?); all other bytes as they are.
std::string printable(std::string_view bytes);

// A fixed text field up to its first NUL or its width, made printable.
std::string field_text(const char* field, std::size_t width);

// "YYYY-MM-DD HH:MM" (with ":SS" when `seconds`), or "-" for an unset stamp.
std::string stamp_text(msgbase::DosStamp stamp, bool seconds);
std::string address_text(const msgbase::NetAddress& a);  // zone:net/node.point
// "0x0181 Private KillSent Local": the value, then the name of each bit set.
std::string attribute_text(std::uint32_t attributes);
// One line per control line, each starting with ^A for its 0x01; a CR or LF
// also ends a line, and empty lines are left out.
std::string control_lines(std::string_view control);
std::string error_text(std::uint16_t code);

// Writes a message text in pieces: CR (or CR LF) ends a line, the first NUL
// ends the text, every other control byte is shown in caret notation.
class TextPrinter {
 public:
  explicit TextPrinter(std::ostream& out) : out_(out) {}
  // False once the text has ended at a NUL; later pieces are not wanted.
  bool write(std::string_view piece);
  // Ends an unfinished last line.
  void finish();

 private:
  std::ostream& out_;
  bool after_cr_ = false;
  bool line_open_ = false;
  bool ended_ = false;
};

}  // namespace areatool
