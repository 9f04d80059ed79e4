// Encoders and decoders of the Squish records, and the index's name hash.
#include "quiller/msgbase/squish_format.h"

#include <cstring>

#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

namespace {

// Base header field offsets.
constexpr std::size_t kHeaderLength = 0;
constexpr std::size_t kMessageCount = 4;
constexpr std::size_t kHighestNumber = 8;
constexpr std::size_t kSkipCount = 12;
constexpr std::size_t kHighWater = 16;
constexpr std::size_t kNextUid = 20;
constexpr std::size_t kBaseName = 24;
constexpr std::size_t kFirstFrame = 104;
constexpr std::size_t kLastFrame = 108;
constexpr std::size_t kFirstFree = 112;
constexpr std::size_t kLastFree = 116;
constexpr std::size_t kEndOfData = 120;
constexpr std::size_t kMaxMessages = 124;
constexpr std::size_t kKeepDays = 128;
constexpr std::size_t kFrameHeaderSize = 130;
constexpr std::size_t kReservedTail = 132;

static_assert(kFirstFrame == kBaseName + BASE_NAME_SIZE);
static_assert(kReservedTail + 124 == BASE_HEADER_SIZE);

// Frame header field offsets.
constexpr std::size_t kId = 0;
constexpr std::size_t kNext = 4;
constexpr std::size_t kPrev = 8;
constexpr std::size_t kFrameLength = 12;
constexpr std::size_t kMsgLength = 16;
constexpr std::size_t kCtlLength = 20;
constexpr std::size_t kFrameType = 24;
static_assert(kFrameType + 4 == FRAME_HEADER_SIZE);

static_assert(INDEX_RECORD_SIZE == 3 * 4);
static_assert(STORED_TO_OFFSET + sizeof(MsgHeader::to) + sizeof(MsgHeader::subject) <
              MSG_HEADER_SIZE);

}  // namespace

void encode_base_header(const BaseHeader& h, std::uint8_t out[BASE_HEADER_SIZE]) {
  std::memset(out, 0, BASE_HEADER_SIZE);
  put_u16le(out + kHeaderLength, h.header_length);
  put_u32le(out + kMessageCount, h.message_count);
  put_u32le(out + kHighestNumber, h.highest_number);
  put_u32le(out + kSkipCount, h.skip_count);
  put_u32le(out + kHighWater, h.high_water);
  put_u32le(out + kNextUid, h.next_uid);
  put_text(out + kBaseName, h.base_name, BASE_NAME_SIZE);
  put_u32le(out + kFirstFrame, h.first_frame);
  put_u32le(out + kLastFrame, h.last_frame);
  put_u32le(out + kFirstFree, h.first_free_frame);
  put_u32le(out + kLastFree, h.last_free_frame);
  put_u32le(out + kEndOfData, h.end_of_data);
  put_u32le(out + kMaxMessages, h.max_messages);
  put_u16le(out + kKeepDays, h.keep_days);
  put_u16le(out + kFrameHeaderSize, h.frame_header_size);
}

BaseHeader decode_base_header(const std::uint8_t in[BASE_HEADER_SIZE]) {
  BaseHeader h;
  h.header_length = get_u16le(in + kHeaderLength);
  h.message_count = get_u32le(in + kMessageCount);
  h.highest_number = get_u32le(in + kHighestNumber);
  h.skip_count = get_u32le(in + kSkipCount);
  h.high_water = get_u32le(in + kHighWater);
  h.next_uid = get_u32le(in + kNextUid);
  std::memcpy(h.base_name, in + kBaseName, BASE_NAME_SIZE);
  h.base_name[BASE_NAME_SIZE - 1] = '\0';  // a name that fills the field is cut, never run past
  h.first_frame = get_u32le(in + kFirstFrame);
  h.last_frame = get_u32le(in + kLastFrame);
  h.first_free_frame = get_u32le(in + kFirstFree);
  h.last_free_frame = get_u32le(in + kLastFree);
  h.end_of_data = get_u32le(in + kEndOfData);
  h.max_messages = get_u32le(in + kMaxMessages);
  h.keep_days = get_u16le(in + kKeepDays);
  h.frame_header_size = get_u16le(in + kFrameHeaderSize);
  return h;
}

void encode_frame_header(const FrameHeader& h, std::uint8_t out[FRAME_HEADER_SIZE]) {
  std::memset(out, 0, FRAME_HEADER_SIZE);
  put_u32le(out + kId, h.id);
  put_u32le(out + kNext, h.next_frame);
  put_u32le(out + kPrev, h.prev_frame);
  put_u32le(out + kFrameLength, h.frame_length);
  put_u32le(out + kMsgLength, h.message_length);
  put_u32le(out + kCtlLength, h.control_length);
  put_u16le(out + kFrameType, h.frame_type);
}

FrameHeader decode_frame_header(const std::uint8_t in[FRAME_HEADER_SIZE]) {
  FrameHeader h;
  h.id = get_u32le(in + kId);
  h.next_frame = get_u32le(in + kNext);
  h.prev_frame = get_u32le(in + kPrev);
  h.frame_length = get_u32le(in + kFrameLength);
  h.message_length = get_u32le(in + kMsgLength);
  h.control_length = get_u32le(in + kCtlLength);
  h.frame_type = get_u16le(in + kFrameType);
  return h;
}

void encode_index_record(const IndexRecord& r, std::uint8_t out[INDEX_RECORD_SIZE]) {
  put_u32le(out, r.offset);
  put_u32le(out + 4, r.uid);
  put_u32le(out + 8, r.name_hash);
}

IndexRecord decode_index_record(const std::uint8_t in[INDEX_RECORD_SIZE]) {
  return IndexRecord{get_u32le(in), get_u32le(in + 4), get_u32le(in + 8)};
}

std::uint32_t hash_name(const std::uint8_t* name, std::size_t length) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < length && name[i] != 0; ++i) {
    std::uint32_t b = name[i];
    // The byte 0xFF counts as all ones, as a sign-extended character would.
    std::uint32_t v = b == 0xFF ? 0xFFFFFFFFu : (b >= 'A' && b <= 'Z') ? b + 32 : b;
    h = (h << 4) + v;
    if (std::uint32_t g = h & 0xF0000000u; g != 0) h |= g >> 24;
  }
  return h & 0x7FFFFFFFu;
}

std::uint32_t hash_name(const char* name) {
  return hash_name(reinterpret_cast<const std::uint8_t*>(name), std::strlen(name));
}

std::uint32_t index_hash(const std::uint8_t* stored_header) {
  std::uint32_t h = hash_name(stored_header + STORED_TO_OFFSET, MSG_HEADER_SIZE - STORED_TO_OFFSET);
  if (get_u32le(stored_header) & ATTR_RECEIVED) h |= HASH_RECEIVED;
  return h;
}

}  // namespace msgbase
