// Reads an area through the message-base layer, message by message.
#include "reliability/area_listing.h"

#include <cstdio>
#include <cstring>

#include "quiller/msgbase/msgbase.h"

namespace reliability {

namespace {

// The starting value and multiplier of 64-bit FNV-1a. Listings taken at different times can be
// compared only while both stay as they are.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash as its first argument, so calls can be chained: hashing "ab" and then "c"
// gives the same value as hashing "abc". With n zero, h comes back unchanged.
std::uint64_t fnv(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// The serial at the end of the MSGID line changes with every run; so do the
// stamps and the date text built from them.
std::string without_serial(std::string control) {
  // Example: "MSGID: 2:5/1 1a2b3c4d" becomes "MSGID: 2:5/1 *". A control string without a MSGID,
  // or with no blank after it, comes back as it was.
  std::size_t at = control.find("MSGID:");
  if (at == std::string::npos) return control;
  // The line ends at the next control-A or carriage return, or at the end of the string, so
  // kludges after the MSGID stay in the digest.
  std::size_t end = control.find_first_of("\x01\r", at);
  if (end == std::string::npos) end = control.size();
  std::size_t blank = control.rfind(' ', end);
  if (blank == std::string::npos || blank < at) return control;
  control.replace(blank + 1, end - blank - 1, "*");
  return control;
}

// For "REL 17-3" followed by a line end and more text the result is "17-3".
std::string token_of(const std::string& text) {
  // The *.MSG driver hands back the kludge-free text; skip any blank lines.
  std::size_t at = text.find_first_not_of("\r\n");
  // The npos test has to come first, since compare throws on a start beyond the end. A text
  // shorter than four characters simply compares unequal.
  if (at == std::string::npos || text.compare(at, 4, "REL ") != 0) return "-";
  std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string::npos) end = text.size();
  std::string token = text.substr(at + 4, end - at - 4);
  // "REL " with nothing after it also gives "-", so the last column of a listing line is not left
  // empty.
  return token.empty() ? "-" : token;
}

// Reads one open message and fills *e. The caller must have set e->number, which is needed for the
// uid. On failure *why says what went wrong and *e is left untouched, because its fields are
// assigned only after the last check.
bool read_entry(msgbase::AreaHandle* area, msgbase::MsgHandle* m, bool squish, MessageEntry* e,
                std::string* why) {
  msgbase::MsgHeader header;
  // The *.MSG driver learns a message's lengths from a first read.
  if (!squish &&
      msgbase::read_message(m, &header, 0, 0, nullptr, 0, nullptr) == msgbase::ALL_ONES) {
    *why = "header unreadable";
    return false;
  }
  std::uint32_t text_length = msgbase::text_length(m);
  std::uint32_t control_length = msgbase::control_length(m);
  // ALL_ONES is a marker and not a length. Taken as zero it leaves a one-byte buffer below.
  if (control_length == msgbase::ALL_ONES) control_length = 0;
  std::string text(text_length, '\0');
  std::string control(control_length + 1, '\0');
  std::uint32_t got = msgbase::read_message(m, &header, 0, text_length, text.data(),
                                            control_length + 1, control.data());
  if (got == msgbase::ALL_ONES) {
    *why = "text unreadable (error " + std::to_string(msgbase::msgbase_error) + ")";
    return false;
  }
  // A short read counts as a failure; otherwise the zero bytes the buffer was filled with would
  // enter the digests as if they were stored text.
  if (got != text_length) {
    *why = "text gives " + std::to_string(got) + " of " + std::to_string(text_length) + " bytes";
    return false;
  }
  // A Squish message keeps exactly the bytes it was given; a *.MSG message
  // hands its control lines back as a string.
  control.resize(squish ? control_length : std::strlen(control.c_str()));

  // The header is hashed in its encoded form, so the digest does not depend on how the compiler
  // lays out the struct.
  std::uint8_t raw[msgbase::MSG_HEADER_SIZE];
  msgbase::encode_header(header, raw);
  e->digest = fnv(fnv(fnv(kFnvOffset, raw, sizeof raw), control.data(), control.size()),
                  text.data(), text.size());
  // Clears the stamps and the date text in the local header only. The full digest above must be
  // taken before this, the steady one after it.
  header.written = header.arrived = msgbase::DosStamp{};
  std::memset(header.fts_date, 0, sizeof header.fts_date);
  msgbase::encode_header(header, raw);
  std::string steady = without_serial(control);
  e->stable = fnv(fnv(fnv(kFnvOffset, raw, sizeof raw), steady.data(), steady.size()), text.data(),
                  text.size());
  e->text_digest = fnv(kFnvOffset, text.data(), text.size());
  e->text_length = text_length;
  e->token = token_of(text);
  e->uid = msgbase::number_to_uid(area, e->number);
  return true;
}

}  // namespace

// Failures are gathered as problem lines, and one unreadable message does not end the walk. Only a
// failed open returns early. Each way out closes the layer, after the area where one was opened.
AreaListing list_area(const std::string& path, std::uint16_t type) {
  AreaListing out;
  bool squish = (type & msgbase::AREA_TYPE_SQUISH) != 0;
  msgbase::open_layer(msgbase::LayerConfig{});
  msgbase::AreaHandle* area = msgbase::open_area(path.c_str(), 0, type);
  if (area == nullptr) {
    out.problems.push_back("cannot open the area (error " + std::to_string(msgbase::msgbase_error) +
                           ")");
    msgbase::close_layer();
    return out;
  }
  out.message_count = area->message_count;
  out.highest_number = area->highest_number;
  // Step through the area the way a reader does; a Squish base then walks
  // its message chain, whose order the index must agree with.
  for (std::uint32_t expected = 1;; ++expected) {
    msgbase::MsgHandle* m = msgbase::open_message(area, msgbase::OPEN_READ, msgbase::NUMBER_NEXT);
    if (m == nullptr) {
      // Running out of messages is the normal end of the walk and is not reported; another error
      // code is.
      if (msgbase::msgbase_error != msgbase::MB_NOT_FOUND)
        out.problems.push_back("stepping past message " + std::to_string(expected - 1) +
                               " fails (error " + std::to_string(msgbase::msgbase_error) + ")");
      break;
    }
    MessageEntry e;
    e.number = area->current_number;
    std::string why;
    // Numbers must run 1, 2, 3 without gaps in a Squish base only. A *.MSG area holding messages 1
    // and 5 gives 5 at the second step, which is no problem.
    if (squish && e.number != expected)
      out.problems.push_back("the chain gives number " + std::to_string(e.number) + " in place " +
                             std::to_string(expected));
    if (read_entry(area, m, squish, &e, &why))
      out.messages.push_back(e);
    else
      out.problems.push_back("message " + std::to_string(e.number) + ": " + why);
    msgbase::close_message(m);
    // Stops a chain that loops back on itself. With a count of 3 the walk is cut off once a fifth
    // message has been opened.
    if (expected > out.message_count + 1) {
      out.problems.push_back("the chain runs past the message count");
      break;
    }
  }
  // Checked only when nothing else was noted, since a message that failed to read is missing from
  // the list and would be reported twice.
  if (out.messages.size() != out.message_count && out.problems.empty())
    out.problems.push_back("the area counts " + std::to_string(out.message_count) +
                           " messages, a walk finds " + std::to_string(out.messages.size()));
  if (squish) {
    // The index must give the same frames, in the same order, as the chain.
    for (const MessageEntry& e : out.messages) {
      msgbase::MsgHandle* m = msgbase::open_message(area, msgbase::OPEN_READ, e.number);
      // The second reading goes into its own entry; it needs the number set for the uid lookup, as
      // the first did.
      MessageEntry again;
      again.number = e.number;
      std::string why;
      if (m == nullptr) {
        out.problems.push_back("message " + std::to_string(e.number) +
                               " cannot be opened by number");
        continue;
      }
      // The digests are compared only after a successful read. Both cases get the same problem
      // line, and the text in why is dropped.
      if (!read_entry(area, m, squish, &again, &why) || again.digest != e.digest)
        out.problems.push_back("message " + std::to_string(e.number) +
                               " reads differently by number than along the chain");
      msgbase::close_message(m);
    }
  }
  if (msgbase::close_area(area) != 0)
    out.problems.push_back("the area does not close (error " +
                           std::to_string(msgbase::msgbase_error) + ")");
  msgbase::close_layer();
  return out;
}

std::string format_listing(const AreaListing& listing) {
  std::string out;
  // The longest line is 84 characters: three numbers of up to 10 digits, three digests of 16 and
  // six blanks. The token has no such limit and is therefore appended outside the buffer.
  char line[200];
  for (const MessageEntry& e : listing.messages) {
    std::snprintf(line, sizeof line, "%u %u %016llx %016llx %016llx %u ", e.number, e.uid,
                  static_cast<unsigned long long>(e.digest),
                  static_cast<unsigned long long>(e.stable),
                  static_cast<unsigned long long>(e.text_digest), e.text_length);
    out += line;
    out += e.token;
    out += '\n';
  }
  out += "count " + std::to_string(listing.message_count) + " highest " +
         std::to_string(listing.highest_number) + " problems " +
         std::to_string(static_cast<std::uint32_t>(listing.problems.size())) + "\n";
  for (const std::string& p : listing.problems) out += "problem: " + p + "\n";
  return out;
}

}  // namespace reliability
