// The stored records of a Squish base: the 256-byte base header at the start
// of the data file, the 28-byte frame header in front of every frame, and the
// 12-byte index record. Offsets, sizes and marks live here so that the driver
// and the consistency walk read the same layout.
//
// Internal to msgbase: its drivers, checks and tests (and fuzz targets) only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "quiller/msgbase/msgbase.h"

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

// The base header's values that the Squish driver keeps in its own record
// while a base is open.
struct BaseFields {
  std::uint16_t header_length = 0;
  std::uint32_t skip_count = 0;
  std::uint32_t next_uid = 0;
  std::uint32_t first_frame = 0;
  std::uint32_t last_frame = 0;
  std::uint32_t first_free_frame = 0;
  std::uint32_t last_free_frame = 0;
  std::uint32_t end_of_data = 0;
  std::uint32_t max_messages = 0;
  std::uint16_t keep_days = 0;
  std::uint16_t frame_header_size = 0;
};

// The whole record: the driver's values, the three that an open area keeps
// in its handle, and the name of the program that last changed it.
struct BaseHeader : BaseFields {
  std::uint32_t message_count = 0;
  std::uint32_t highest_number = 0;
  std::uint32_t high_water = 0;
  char base_name[BASE_NAME_SIZE] = {};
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

inline constexpr FieldAt<FrameHeader, std::uint32_t> FRAME_FIELDS_32[] = {
    {frame_field::kId, &FrameHeader::id},
    {frame_field::kNext, &FrameHeader::next_frame},
    {frame_field::kPrev, &FrameHeader::prev_frame},
    {frame_field::kFrameLength, &FrameHeader::frame_length},
    {frame_field::kMsgLength, &FrameHeader::message_length},
    {frame_field::kCtlLength, &FrameHeader::control_length},
};

// How a header update combines a field of ours with the header that other
// programs may have written since our snapshot of it.
enum class Merge : std::uint8_t {
  kCount,  // as a difference from the snapshot, so that every program's messages count
  kOurs,   // ours where we changed it (a name without regard to case), else the file's
  kDisk,   // the file's
};

// A run of bytes of the base header and what it holds: one numeric field or
// the name, by its member, or reserved bytes when it names none.
struct BaseHeaderField {
  std::size_t at;
  std::size_t size;
  Merge merge;
  std::uint32_t BaseHeader::*word32;
  std::uint16_t BaseHeader::*word16;
  char (BaseHeader::*name)[BASE_NAME_SIZE];
  std::uint32_t AreaHandle::*area;  // where an open area keeps it, when the driver does not
};

namespace base_row {
constexpr BaseHeaderField word32(std::size_t at, std::uint32_t BaseHeader::*field, Merge merge,
                                 std::uint32_t AreaHandle::*area = nullptr) {
  return {at, 4, merge, field, nullptr, nullptr, area};
}
constexpr BaseHeaderField word16(std::size_t at, std::uint16_t BaseHeader::*field, Merge merge) {
  return {at, 2, merge, nullptr, field, nullptr, nullptr};
}
constexpr BaseHeaderField name(std::size_t at, char (BaseHeader::*field)[BASE_NAME_SIZE]) {
  return {at, BASE_NAME_SIZE, Merge::kOurs, nullptr, nullptr, field, nullptr};
}
// Written as zeros and ignored when read.
constexpr BaseHeaderField reserved(std::size_t at, std::size_t size) {
  return {at, size, Merge::kDisk, nullptr, nullptr, nullptr, nullptr};
}
}  // namespace base_row

// The base header, in file order: the coders, the driver's copy between the
// record and memory, and the header update all work from these rows, so a
// new field is its member above and one row here.
inline constexpr BaseHeaderField BASE_HEADER_FIELDS[] = {
    base_row::word16(0, &BaseHeader::header_length, Merge::kDisk),
    base_row::reserved(2, 2),
    base_row::word32(4, &BaseHeader::message_count, Merge::kCount, &AreaHandle::message_count),
    base_row::word32(8, &BaseHeader::highest_number, Merge::kCount, &AreaHandle::highest_number),
    base_row::word32(12, &BaseHeader::skip_count, Merge::kOurs),
    base_row::word32(16, &BaseHeader::high_water, Merge::kOurs, &AreaHandle::high_water),
    base_row::word32(20, &BaseHeader::next_uid, Merge::kOurs),
    base_row::name(24, &BaseHeader::base_name),
    base_row::word32(104, &BaseHeader::first_frame, Merge::kOurs),
    base_row::word32(108, &BaseHeader::last_frame, Merge::kOurs),
    base_row::word32(112, &BaseHeader::first_free_frame, Merge::kOurs),
    base_row::word32(116, &BaseHeader::last_free_frame, Merge::kOurs),
    base_row::word32(120, &BaseHeader::end_of_data, Merge::kOurs),
    base_row::word32(124, &BaseHeader::max_messages, Merge::kOurs),
    base_row::word16(128, &BaseHeader::keep_days, Merge::kOurs),
    base_row::word16(130, &BaseHeader::frame_header_size, Merge::kDisk),
    base_row::reserved(132, 124),
};

// Whether rows in file order cover every byte of the header exactly once,
// each at its member's width, and no member has two places.
constexpr bool covers_base_header(std::span<const BaseHeaderField> rows) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BaseHeaderField& r = rows[i];
    const int members = (r.word32 != nullptr) + (r.word16 != nullptr) + (r.name != nullptr);
    const std::size_t width = r.word32 ? 4 : r.word16 ? 2 : r.name ? BASE_NAME_SIZE : r.size;
    if (r.at != next || r.size == 0 || r.size != width || members > 1) return false;
    if (r.area != nullptr && r.word32 == nullptr) return false;
    for (std::size_t j = 0; j < i; ++j) {
      const BaseHeaderField& o = rows[j];
      if ((r.word32 && r.word32 == o.word32) || (r.word16 && r.word16 == o.word16) ||
          (r.name && r.name == o.name) || (r.area && r.area == o.area))
        return false;
    }
    next += r.size;
  }
  return next == BASE_HEADER_SIZE;
}
static_assert(covers_base_header(BASE_HEADER_FIELDS));

// base_name goes out as its 80 bytes up to the first NUL, the rest zero.
void encode_base_header(const BaseHeader& h, std::uint8_t out[BASE_HEADER_SIZE]);
BaseHeader decode_base_header(const std::uint8_t in[BASE_HEADER_SIZE]);
// The header a header update writes: the file's, with the fields we changed
// since our snapshot of it combined by their rows' merge rules.
BaseHeader merge_base_header(const BaseHeader& disk, const BaseHeader& snapshot,
                             const BaseHeader& own);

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
