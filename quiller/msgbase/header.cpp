// The stored 238-byte form of MsgHeader, the form a Squish base keeps as is.
#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

namespace {

// Byte offsets within the stored record. They are written out as numbers, and the assertions below
// tie them to one another and to the field widths of MsgHeader.
constexpr std::size_t kAttributes = 0;
constexpr std::size_t kFrom = 4;
constexpr std::size_t kTo = 40;
constexpr std::size_t kSubject = 76;
constexpr std::size_t kOrig = 148;
constexpr std::size_t kDest = 156;
constexpr std::size_t kWritten = 164;
constexpr std::size_t kArrived = 168;
constexpr std::size_t kUtcOffset = 172;
constexpr std::size_t kReplyTo = 174;
constexpr std::size_t kReplies = 178;
constexpr std::size_t kFtsDate = 218;

constexpr std::size_t kReplyCount = sizeof(MsgHeader::replies) / sizeof(MsgHeader::replies[0]);

// Each offset must be the previous one plus that field's width, for example 4 + 36 = 40 for kTo. A
// field that changes width therefore stops the build instead of shifting everything stored after
// it.
static_assert(kFrom == kAttributes + 4 && kTo == kFrom + sizeof(MsgHeader::from));
static_assert(kSubject == kTo + sizeof(MsgHeader::to));
static_assert(kOrig == kSubject + sizeof(MsgHeader::subject));
static_assert(kDest == kOrig + 8 && kWritten == kDest + 8 && kArrived == kWritten + 4);
static_assert(kUtcOffset == kArrived + 4 && kReplyTo == kUtcOffset + 2);
static_assert(kReplies == kReplyTo + 4 && kFtsDate == kReplies + 4 * kReplyCount);
static_assert(kFtsDate + sizeof(MsgHeader::fts_date) == MSG_HEADER_SIZE);

}  // namespace

// Text fields go out byte for byte, all of their width: a value that fills
// its field has no terminator, and whatever follows a NUL is kept.
void encode_header(const MsgHeader& h, std::uint8_t out[MSG_HEADER_SIZE]) {
  // Numbers are put one by one as little-endian bytes, so the stored form depends neither on
  // padding in MsgHeader nor on the host's byte order.
  put_u32le(out + kAttributes, h.attributes);
  std::memcpy(out + kFrom, h.from, sizeof h.from);
  std::memcpy(out + kTo, h.to, sizeof h.to);
  std::memcpy(out + kSubject, h.subject, sizeof h.subject);
  put_address(out + kOrig, h.orig);
  put_address(out + kDest, h.dest);
  put_stamp(out + kWritten, h.written);
  put_stamp(out + kArrived, h.arrived);
  put_u16le(out + kUtcOffset, h.utc_offset);
  put_u32le(out + kReplyTo, h.reply_to);
  // Reply i lies at 178 + 4 * i; the last, i = 9, takes bytes 214 to 217 and ends where the date
  // text begins.
  for (std::size_t i = 0; i < kReplyCount; ++i) put_u32le(out + kReplies + 4 * i, h.replies[i]);
  std::memcpy(out + kFtsDate, h.fts_date, sizeof h.fts_date);
}

// The reverse of encode_header, field by field, with no check of the values. The texts come back
// at full width, so from, to, subject and fts_date may lack a terminator and must be read with
// their size as the limit.
MsgHeader decode_header(const std::uint8_t in[MSG_HEADER_SIZE]) {
  MsgHeader h;
  h.attributes = get_u32le(in + kAttributes);
  std::memcpy(h.from, in + kFrom, sizeof h.from);
  std::memcpy(h.to, in + kTo, sizeof h.to);
  std::memcpy(h.subject, in + kSubject, sizeof h.subject);
  h.orig = get_address(in + kOrig);
  h.dest = get_address(in + kDest);
  h.written = get_stamp(in + kWritten);
  h.arrived = get_stamp(in + kArrived);
  h.utc_offset = get_u16le(in + kUtcOffset);
  h.reply_to = get_u32le(in + kReplyTo);
  for (std::size_t i = 0; i < kReplyCount; ++i) h.replies[i] = get_u32le(in + kReplies + 4 * i);
  std::memcpy(h.fts_date, in + kFtsDate, sizeof h.fts_date);
  return h;
}

}  // namespace msgbase
