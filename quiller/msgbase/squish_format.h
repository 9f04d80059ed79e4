// The stored records of a Squish base: the 256-byte base header at the start
// of the data file, the 28-byte frame header in front of every frame, and the
// 12-byte index record. Offsets, sizes and marks live here so that the driver
// and the consistency walk read the same layout.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgbase {

inline constexpr std::size_t BASE_HEADER_SIZE = 256;
inline constexpr std::size_t FRAME_HEADER_SIZE = 28;
inline constexpr std::size_t INDEX_RECORD_SIZE = 12;
inline constexpr std::size_t BASE_NAME_SIZE = 80;

inline constexpr std::uint32_t FRAME_ID = 0xAFAE4453u;
inline constexpr std::uint16_t FRAME_MESSAGE = 0;
inline constexpr std::uint16_t FRAME_FREE = 1;

// Bit 31 of an index record's name hash: the message has been received.
inline constexpr std::uint32_t HASH_RECEIVED = 0x80000000u;

// Where the `to` field starts in a stored 238-byte message header.
inline constexpr std::size_t STORED_TO_OFFSET = 40;

struct BaseHeader {
  std::uint16_t header_length = 0;
  std::uint32_t message_count = 0;
  std::uint32_t highest_number = 0;
  std::uint32_t skip_count = 0;
  std::uint32_t high_water = 0;
  std::uint32_t next_uid = 0;
  char base_name[BASE_NAME_SIZE] = {};
  std::uint32_t first_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t first_free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_of_data = 0;
  std::uint32_t max_messages = 0;
  std::uint16_t keep_days = 0;
  std::uint16_t frame_header_size = 0;
};

struct FrameHeader {
  std::uint32_t id = 0;
  std::uint32_t next_frame = 0;
  std::uint32_t prev_frame = 0;
  std::uint32_t frame_length = 0;
  std::uint32_t message_length = 0;
  std::uint32_t control_length = 0;
  std::uint16_t frame_type = 0;
};

struct IndexRecord {
  std::uint32_t offset = 0;
  std::uint32_t uid = 0;
  std::uint32_t name_hash = 0;
};

// Where each field starts in its record.
namespace base_field {
inline constexpr std::size_t kHeaderLength = 0;
inline constexpr std::size_t kMessageCount = 4;
inline constexpr std::size_t kHighestNumber = 8;
inline constexpr std::size_t kSkipCount = 12;
inline constexpr std::size_t kHighWater = 16;
inline constexpr std::size_t kNextUid = 20;
inline constexpr std::size_t kBaseName = 24;
inline constexpr std::size_t kFirstFrame = 104;
inline constexpr std::size_t kLastFrame = 108;
inline constexpr std::size_t kFirstFree = 112;
inline constexpr std::size_t kLastFree = 116;
inline constexpr std::size_t kEndOfData = 120;
inline constexpr std::size_t kMaxMessages = 124;
inline constexpr std::size_t kKeepDays = 128;
inline constexpr std::size_t kFrameHeaderSize = 130;
inline constexpr std::size_t kReservedTail = 132;
static_assert(kFirstFrame == kBaseName + BASE_NAME_SIZE);
static_assert(kReservedTail + 124 == BASE_HEADER_SIZE);
}  // namespace base_field

namespace frame_field {
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kNext = 4;
inline constexpr std::size_t kPrev = 8;
inline constexpr std::size_t kFrameLength = 12;
inline constexpr std::size_t kMsgLength = 16;
inline constexpr std::size_t kCtlLength = 20;
inline constexpr std::size_t kFrameType = 24;
static_assert(kFrameType + 4 == FRAME_HEADER_SIZE);
}  // namespace frame_field

namespace index_field {
inline constexpr std::size_t kOffset = 0;
inline constexpr std::size_t kUid = 4;
inline constexpr std::size_t kNameHash = 8;
static_assert(kNameHash + 4 == INDEX_RECORD_SIZE);
}  // namespace index_field

// The numeric fields of a record with their places: a new field is one line.
template <class Record, class Word>
struct FieldAt {
  std::size_t at;
  Word Record::*field;
};

inline constexpr FieldAt<BaseHeader, std::uint16_t> BASE_FIELDS_16[] = {
    {base_field::kHeaderLength, &BaseHeader::header_length},
    {base_field::kKeepDays, &BaseHeader::keep_days},
    {base_field::kFrameHeaderSize, &BaseHeader::frame_header_size},
};
inline constexpr FieldAt<BaseHeader, std::uint32_t> BASE_FIELDS_32[] = {
    {base_field::kMessageCount, &BaseHeader::message_count},
    {base_field::kHighestNumber, &BaseHeader::highest_number},
    {base_field::kSkipCount, &BaseHeader::skip_count},
    {base_field::kHighWater, &BaseHeader::high_water},
    {base_field::kNextUid, &BaseHeader::next_uid},
    {base_field::kFirstFrame, &BaseHeader::first_frame},
    {base_field::kLastFrame, &BaseHeader::last_frame},
    {base_field::kFirstFree, &BaseHeader::first_free_frame},
    {base_field::kLastFree, &BaseHeader::last_free_frame},
    {base_field::kEndOfData, &BaseHeader::end_of_data},
    {base_field::kMaxMessages, &BaseHeader::max_messages},
};
inline constexpr FieldAt<FrameHeader, std::uint32_t> FRAME_FIELDS_32[] = {
    {frame_field::kId, &FrameHeader::id},
    {frame_field::kNext, &FrameHeader::next_frame},
    {frame_field::kPrev, &FrameHeader::prev_frame},
    {frame_field::kFrameLength, &FrameHeader::frame_length},
    {frame_field::kMsgLength, &FrameHeader::message_length},
    {frame_field::kCtlLength, &FrameHeader::control_length},
};

// Reserved fields are written as zeros and ignored when read. base_name goes
// out as its 80 bytes up to the first NUL, the rest zero.
void encode_base_header(const BaseHeader& h, std::uint8_t out[BASE_HEADER_SIZE]);
BaseHeader decode_base_header(const std::uint8_t in[BASE_HEADER_SIZE]);

void encode_frame_header(const FrameHeader& h, std::uint8_t out[FRAME_HEADER_SIZE]);
FrameHeader decode_frame_header(const std::uint8_t in[FRAME_HEADER_SIZE]);

void encode_index_record(const IndexRecord& r, std::uint8_t out[INDEX_RECORD_SIZE]);
IndexRecord decode_index_record(const std::uint8_t in[INDEX_RECORD_SIZE]);

// The index's hash of a name: the bytes up to the first NUL, or all `length`
// of them when there is none; capitals count as small letters.
std::uint32_t hash_name(const std::uint8_t* name, std::size_t length);
std::uint32_t hash_name(const char* name);

// The name hash an index record carries for a stored 238-byte header: the
// hash of `to` (running on into `subject` when `to` has no NUL), bit 31 for
// the Received attribute.
std::uint32_t index_hash(const std::uint8_t* stored_header);

}  // namespace msgbase
