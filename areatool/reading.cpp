// list and show: walking an area message by message and printing one message
// whole. Every failure of the layer becomes an error line and every loop is
// bounded, so a damaged base ends the run with status 1, never a hang.
#include <algorithm>
#include <string>

#include "areatool/commands.h"
#include "areatool/display.h"
#include "areatool/session.h"

namespace areatool {

namespace {

using namespace msgbase;

constexpr std::uint32_t kPiece = 0xFFFF;  // the most one read delivers

// The unique id, or empty after an error line.
std::string uid_of(Session& s, AreaHandle* a, std::uint32_t number) {
  const std::uint32_t uid = number_to_uid(a, number);
  if (uid != 0 && uid != ALL_ONES) return std::to_string(uid);
  s.error("message " + std::to_string(number) +
          " has no unique id: its index record cannot be read");
  return {};
}

void print_control(Session& s, MsgHandle* m, std::uint32_t number, std::ostream& out) {
  std::uint32_t length = control_length(m);
  if (length == ALL_ONES) length = 0;  // a *.MSG message without text has none
  length = std::min(length, kPiece);
  if (length == 0) return;
  std::string control(length + 1, '\0');
  if (read_message(m, nullptr, 0, 0, nullptr, length, control.data()) == ALL_ONES) {
    s.error("the control lines of message " + std::to_string(number) +
            " cannot be read: " + error_text(msgbase_error));
    return;
  }
  const std::string lines = control_lines(control);
  if (!lines.empty()) out << lines << '\n';
}

void print_text(Session& s, MsgHandle* m, std::uint32_t number, std::ostream& out) {
  const std::uint32_t length = text_length(m);
  std::string piece(kPiece, '\0');
  TextPrinter printer(out);
  for (std::uint32_t offset = 0; offset < length && length != ALL_ONES;) {
    const std::uint32_t want = std::min(length - offset, kPiece);
    const std::uint32_t got = read_message(m, nullptr, offset, want, piece.data(), 0, nullptr);
    if (got == ALL_ONES) {
      s.error("the text of message " + std::to_string(number) +
              " cannot be read: " + error_text(msgbase_error));
      break;
    }
    if (got == 0) {
      s.error("the text of message " + std::to_string(number) + " ends after " +
              std::to_string(offset) + " of its " + std::to_string(length) + " bytes");
      break;
    }
    if (!printer.write(std::string_view(piece.data(), std::min(got, want)))) break;
    offset += std::min(got, want);
    s.write_out();
  }
  printer.finish();
}

void print_header(const MsgHeader& h, std::uint32_t number, const std::string& uid,
                  std::ostream& out) {
  out << "Message:    " << number << '\n';
  out << "Unique id:  " << (uid.empty() ? "-" : uid) << '\n';
  out << "From:       " << field_text(h.from, sizeof h.from) << '\n';
  out << "To:         " << field_text(h.to, sizeof h.to) << '\n';
  out << "Subject:    " << field_text(h.subject, sizeof h.subject) << '\n';
  out << "Orig:       " << address_text(h.orig) << '\n';
  out << "Dest:       " << address_text(h.dest) << '\n';
  out << "Attributes: " << attribute_text(h.attributes) << '\n';
  out << "Written:    " << stamp_text(h.written, true) << '\n';
  out << "Arrived:    " << stamp_text(h.arrived, true) << '\n';
  if (h.fts_date[0] != '\0')
    out << "Date text:  " << field_text(h.fts_date, sizeof h.fts_date) << '\n';
  if (h.reply_to != 0) out << "Reply to:   " << h.reply_to << '\n';
  std::string replies;
  for (std::uint32_t r : h.replies)
    if (r != 0) replies += " " + std::to_string(r);
  if (!replies.empty()) out << "Replies:   " << replies << '\n';
}

}  // namespace

int list_area(const AreaName& area, std::ostream& out, std::ostream& err) {
  Session s(area, err);
  AreaHandle* a = s.open_to_read();
  if (a == nullptr) return s.status();
  std::ostream& o = s.gather_output(a, out);
  std::uint64_t reached = 0;
  bool ended = false;
  std::string line;
  // One step past the count is enough to see a chain that runs on in a loop.
  // The count is the one the base's header gave when it was last locked:
  // others may post while the lines gathered so far are written out.
  for (std::uint64_t step = 0; step <= a->message_count; ++step) {
    const std::uint32_t before = a->current_number;
    MsgHandle* m = open_message(a, OPEN_READ, NUMBER_NEXT);
    if (m == nullptr) {
      if (a->current_number != before) {
        // The next number was found, but its message cannot be opened.
        ++reached;
        s.error("message " + std::to_string(a->current_number) +
                " cannot be opened: " + error_text(msgbase_error));
        continue;
      }
      if (msgbase_error != MB_NOT_FOUND)
        s.error("the message after number " + std::to_string(before) +
                " cannot be opened: " + error_text(msgbase_error));
      ended = true;
      break;
    }
    ++reached;
    const std::uint32_t number = a->current_number;
    MsgHeader h;
    if (read_message(m, &h, 0, 0, nullptr, 0, nullptr) == ALL_ONES) {
      s.error("the header of message " + std::to_string(number) +
              " cannot be read: " + error_text(msgbase_error));
    } else {
      const std::string uid = uid_of(s, a, number);
      // Made whole first: one transfer per line instead of one per field.
      line.assign(std::to_string(number));
      line.append("\t").append(uid.empty() ? "-" : uid);
      line.append("\t").append(stamp_text(h.written, false));
      line.append("\t").append(field_text(h.from, sizeof h.from));
      line.append("\t").append(field_text(h.to, sizeof h.to));
      line.append("\t").append(field_text(h.subject, sizeof h.subject)).append("\n");
      o.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    close_message(m);
    s.write_out();
  }
  const std::uint32_t counted = a->message_count;
  if (!ended)
    s.error("the message chain runs on past the " + std::to_string(counted) +
            " messages the area counts");
  else if (reached != counted)
    s.error("the walk reached " + std::to_string(reached) + " of the " + std::to_string(counted) +
            " messages the area counts");
  s.close(a);
  return s.status();
}

int show_message(const AreaName& area, std::uint32_t number, std::ostream& out, std::ostream& err) {
  Session s(area, err);
  AreaHandle* a = s.open_to_read();
  if (a == nullptr) return s.status();
  std::ostream& o = s.gather_output(a, out);
  MsgHandle* m = open_message(a, OPEN_READ, number);
  if (m == nullptr) {
    if (msgbase_error == MB_NOT_FOUND)
      s.error("no message " + std::to_string(number));
    else
      s.error("message " + std::to_string(number) +
              " cannot be opened: " + error_text(msgbase_error));
  } else {
    MsgHeader h;
    if (read_message(m, &h, 0, 0, nullptr, 0, nullptr) == ALL_ONES) {
      s.error("the header of message " + std::to_string(number) +
              " cannot be read: " + error_text(msgbase_error));
    } else {
      print_header(h, number, uid_of(s, a, number), o);
      o << '\n';
      print_control(s, m, number, o);
      print_text(s, m, number, o);
    }
    close_message(m);
  }
  s.close(a);
  return s.status();
}

}  // namespace areatool
