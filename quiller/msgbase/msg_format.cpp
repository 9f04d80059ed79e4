// Encoding of the 190-byte stored header of a *.MSG message and its
// conversion to and from MsgHeader.
#include "quiller/msgbase/msg_format.h"

#include <cstdio>
#include <cstring>

#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/stamps.h"

namespace msgbase {

namespace {

// Converts message headers in two steps each way: stored_from_header then encode_stored_header
// when writing, decode_stored_header then header_from_stored when reading. The first pair narrows
// a MsgHeader to the fields of StoredHeader and lays them out at fixed offsets; the second
// reverses this and fills gaps from the date text or the default zone. What the 190 bytes have no
// field for, zones and the destination point, travels as text from header_kludge_lines. No state
// is kept between calls.
constexpr std::size_t kFrom = 0;
constexpr std::size_t kTo = 36;
constexpr std::size_t kSubject = 72;
constexpr std::size_t kDate = 144;
constexpr std::size_t kTimesRead = 164;
constexpr std::size_t kDestNode = 166;
constexpr std::size_t kOrigNode = 168;
constexpr std::size_t kCost = 170;
constexpr std::size_t kOrigNet = 172;
constexpr std::size_t kDestNet = 174;
constexpr std::size_t kWritten = 176;
constexpr std::size_t kArrived = 180;
constexpr std::size_t kReplyTo = 184;
constexpr std::size_t kAttribute = 186;
constexpr std::size_t kNextReply = 188;

// These checks tie the offsets to the field widths, so widening one text without moving its
// successors fails to compile. For example, 72 + 72 gives 144 for the date, and 144 + 20 gives 164
// for the first number.
static_assert(kTo == kFrom + STORED_NAME_SIZE && kSubject == kTo + STORED_NAME_SIZE);
static_assert(kDate == kSubject + STORED_SUBJECT_SIZE && kTimesRead == kDate + STORED_DATE_SIZE);
// Six 16-bit words lie between the date text and the first stamp: 164 + 12 = 176.
static_assert(kWritten == kTimesRead + 6 * 2 && kArrived == kWritten + 4);
static_assert(kReplyTo == kArrived + 4 && kNextReply + 2 == STORED_HEADER_SIZE);
static_assert(STORED_FROM_END == kTo - 1 && STORED_TO_END == kSubject - 1);
static_assert(STORED_SUBJECT_END == kDate - 1 && STORED_DATE_END == kTimesRead - 1);

// Stamps written by a working clock; anything else is taken from the text.
bool plausible(DosStamp s) {
  // An all-zero stamp fails here because its day is 0. Month and seconds are not tested;
  // format_fts_date copes with a month out of range.
  const StampFields f = unpack_stamp(s);
  return f.day != 0 && f.year <= 2030 && f.hour <= 23 && f.minute <= 59;
}

// Unused arguments are passed as zeros, which snprintf ignores when the format has fewer
// conversions. The formatted line must stay below 64 characters, since n is the untruncated
// length; the longest one here, INTL with five-digit numbers throughout, takes 42.
void append_line(std::string& out, const char* format, unsigned a, unsigned b = 0, unsigned c = 0,
                 unsigned d = 0, unsigned e = 0, unsigned f = 0) {
  char line[64];
  int n = std::snprintf(line, sizeof line, format, a, b, c, d, e, f);
  if (n > 0) out.append(line, static_cast<std::size_t>(n));
}

}  // namespace

// Fills all 190 bytes, so the buffer needs no clearing first. Fields are written one at a time
// rather than by copying the struct, which keeps padding and the host's byte order out of the
// file. Texts are copied as they stand; the terminators come from whoever filled the StoredHeader.
void encode_stored_header(const StoredHeader& h, std::uint8_t out[STORED_HEADER_SIZE]) {
  std::memcpy(out + kFrom, h.from, sizeof h.from);
  std::memcpy(out + kTo, h.to, sizeof h.to);
  std::memcpy(out + kSubject, h.subject, sizeof h.subject);
  std::memcpy(out + kDate, h.date, sizeof h.date);
  put_u16le(out + kTimesRead, h.times_read);
  put_u16le(out + kDestNode, h.dest_node);
  put_u16le(out + kOrigNode, h.orig_node);
  put_u16le(out + kCost, h.cost);
  put_u16le(out + kOrigNet, h.orig_net);
  put_u16le(out + kDestNet, h.dest_net);
  put_stamp(out + kWritten, h.written);
  put_stamp(out + kArrived, h.arrived);
  put_u16le(out + kReplyTo, h.reply_to);
  put_u16le(out + kAttribute, h.attribute);
  put_u16le(out + kNextReply, h.next_reply);
}

// The texts come back terminated whatever the file holds, so that no reader
// runs past a field.
StoredHeader decode_stored_header(const std::uint8_t in[STORED_HEADER_SIZE]) {
  StoredHeader h;
  std::memcpy(h.from, in + kFrom, sizeof h.from);
  std::memcpy(h.to, in + kTo, sizeof h.to);
  std::memcpy(h.subject, in + kSubject, sizeof h.subject);
  std::memcpy(h.date, in + kDate, sizeof h.date);
  h.from[sizeof h.from - 1] = '\0';
  h.to[sizeof h.to - 1] = '\0';
  h.subject[sizeof h.subject - 1] = '\0';
  h.date[sizeof h.date - 1] = '\0';
  h.times_read = get_u16le(in + kTimesRead);
  h.dest_node = get_u16le(in + kDestNode);
  h.orig_node = get_u16le(in + kOrigNode);
  h.cost = get_u16le(in + kCost);
  h.orig_net = get_u16le(in + kOrigNet);
  h.dest_net = get_u16le(in + kDestNet);
  h.written = get_stamp(in + kWritten);
  h.arrived = get_stamp(in + kArrived);
  h.reply_to = get_u16le(in + kReplyTo);
  h.attribute = get_u16le(in + kAttribute);
  h.next_reply = get_u16le(in + kNextReply);
  return h;
}

StoredHeader stored_from_header(const MsgHeader& m) {
  StoredHeader s;
  // The limit of one less than the field size keeps the last byte at the NUL that StoredHeader
  // starts with.
  put_text(reinterpret_cast<std::uint8_t*>(s.from), m.from, sizeof s.from - 1);
  put_text(reinterpret_cast<std::uint8_t*>(s.to), m.to, sizeof s.to - 1);
  put_text(reinterpret_cast<std::uint8_t*>(s.subject), m.subject, sizeof s.subject - 1);
  // A date text already in the header wins over the written stamp, so a message read and stored
  // again keeps its original wording.
  if (m.fts_date[0] != '\0')
    put_text(reinterpret_cast<std::uint8_t*>(s.date), m.fts_date, sizeof s.date - 1);
  else
    format_fts_date(m.written, s.date);
  // The complement in cost marks times_read as a point rather than a count. Point 3 is stored as
  // 0x0003 and 0xFFFC; point 0 leaves both words zero.
  if (m.orig.point != 0) {
    s.times_read = m.orig.point;
    s.cost = static_cast<std::uint16_t>(~m.orig.point);
  }
  s.dest_node = m.dest.node;
  s.orig_node = m.orig.node;
  s.orig_net = m.orig.net;
  s.dest_net = m.dest.net;
  s.written = m.written;
  s.arrived = m.arrived;
  // These fields are 32 bits wide in MsgHeader and keep only their low 16 bits here: a reply_to of
  // 0x00012345 is stored as 0x2345. Of the ten replies only the first has a place.
  s.reply_to = static_cast<std::uint16_t>(m.reply_to);
  s.attribute = static_cast<std::uint16_t>(m.attributes);
  s.next_reply = static_cast<std::uint16_t>(m.replies[0]);
  return s;
}

MsgHeader header_from_stored(StoredHeader& s, std::uint16_t default_zone) {
  MsgHeader m;
  std::memcpy(m.from, s.from, sizeof m.from);
  std::memcpy(m.to, s.to, sizeof m.to);
  std::memcpy(m.subject, s.subject, sizeof m.subject);
  m.orig = NetAddress{default_zone, s.orig_net, s.orig_node, 0};
  m.dest = NetAddress{default_zone, s.dest_net, s.dest_node, 0};
  // Both stamps must be settled before the date text is copied below, because stamp_from_text may
  // fill in an empty s.date and m.fts_date should receive the result.
  if (plausible(s.written))
    m.written = s.written;
  else
    stamp_from_text(s.date, &m.written);
  if (plausible(s.arrived))
    m.arrived = s.arrived;
  else
    stamp_from_text(s.date, &m.arrived);
  std::memcpy(m.fts_date, s.date, sizeof m.fts_date);
  m.reply_to = s.reply_to;
  m.replies[0] = s.next_reply;
  m.attributes = s.attribute;
  // The cast matters: ~ works on a promoted int, whose high bits would otherwise make the
  // comparison fail. Words 3 and 0xFFFC give point 3, while 3 and 0 are an ordinary count and
  // cost, leaving the point 0.
  if (s.times_read != 0 && s.times_read == static_cast<std::uint16_t>(~s.cost))
    m.orig.point = s.times_read;
  return m;
}

// 5 March 1992 14:07:32 becomes "05 Mar 92  14:07:32"; the century is lost through year % 100.
void format_fts_date(DosStamp stamp, char out[STORED_DATE_SIZE]) {
  const StampFields f = unpack_stamp(stamp);
  const unsigned day = f.day == 0 ? 1 : f.day;
  const char* name = (f.month >= 1 && f.month <= 12) ? MONTH_NAMES[f.month - 1] : MONTH_NAMES[0];
  // Every field has two digits: the text always fills the field's 19 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%02u %s %02u  %02u:%02u:%02u", day, name, f.year % 100, f.hour,
                f.minute, f.second);
  std::memcpy(out, text, STORED_DATE_SIZE - 1);
  out[STORED_DATE_SIZE - 1] = '\0';
}

// One foreign zone is enough for an INTL line, which then names both addresses, destination first.
// With default zone 1, a message from 2:250/12.3 to 1:100/200 yields "INTL 1:100/200 2:250/12" and
// "FMPT 3", but no TOPT as the destination point is 0.
std::string header_kludge_lines(const MsgHeader& h, std::uint16_t default_zone) {
  std::string out;
  if (h.dest.zone != default_zone || h.orig.zone != default_zone)
    append_line(out, "\001INTL %u:%u/%u %u:%u/%u\r", h.dest.zone, h.dest.net, h.dest.node,
                h.orig.zone, h.orig.net, h.orig.node);
  if (h.orig.point != 0) append_line(out, "\001FMPT %u\r", h.orig.point);
  if (h.dest.point != 0) append_line(out, "\001TOPT %u\r", h.dest.point);
  return out;
}

}  // namespace msgbase
