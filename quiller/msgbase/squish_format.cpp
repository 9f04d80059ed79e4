// Encoders and decoders of the Squish records, the header update's merge,
// and the index's name hash.
#include "quiller/msgbase/squish_format.h"

#include <cstring>

#include "platform/paths.h"
#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

namespace {

// index_hash starts at `to` and may run on through `subject`, so both fields must end inside the
// stored header for that scan to stay in bounds.
static_assert(STORED_TO_OFFSET + sizeof(MsgHeader::to) + sizeof(MsgHeader::subject) <
              MSG_HEADER_SIZE);

}  // namespace

void encode_base_header(const BaseHeader& h, std::uint8_t out[BASE_HEADER_SIZE]) {
  // Reserved rows name no member and write nothing below, so their bytes are zero only because of
  // this fill.
  std::memset(out, 0, BASE_HEADER_SIZE);
  // A row sets at most one of its three member pointers, which covers_base_header enforces at
  // build time, so at most one branch runs per row.
  for (const BaseHeaderField& f : BASE_HEADER_FIELDS) {
    if (f.word32) put_u32le(out + f.at, h.*f.word32);
    if (f.word16) put_u16le(out + f.at, h.*f.word16);
    if (f.name) put_text(out + f.at, h.*f.name, f.size);
  }
}

BaseHeader decode_base_header(const std::uint8_t in[BASE_HEADER_SIZE]) {
  BaseHeader h;
  for (const BaseHeaderField& f : BASE_HEADER_FIELDS) {
    if (f.word32) h.*f.word32 = get_u32le(in + f.at);
    if (f.word16) h.*f.word16 = get_u16le(in + f.at);
    if (f.name) {
      std::memcpy(h.*f.name, in + f.at, f.size);
      (h.*f.name)[f.size - 1] = '\0';  // a name that fills the field is cut, never run past
    }
  }
  return h;
}

namespace {

template <class Word>
void merge_word(Merge rule, Word& merged, Word disk, Word snapshot, Word own) {
  // An early return leaves `merged` as the caller set it, which is the file's value.
  if (rule == Merge::kDisk || own == snapshot) return;
  // Unsigned wrap-around makes a decrease work too: disk 150, snapshot 100 and own 99 give 149.
  merged = rule == Merge::kCount ? static_cast<Word>(disk + (own - snapshot)) : own;
}

}  // namespace

BaseHeader merge_base_header(const BaseHeader& disk, const BaseHeader& snap,
                             const BaseHeader& own) {
  BaseHeader m = disk;
  for (const BaseHeaderField& f : BASE_HEADER_FIELDS) {
    if (f.word32) merge_word(f.merge, m.*f.word32, disk.*f.word32, snap.*f.word32, own.*f.word32);
    if (f.word16) merge_word(f.merge, m.*f.word16, disk.*f.word16, snap.*f.word16, own.*f.word16);
    if (f.name && f.merge != Merge::kDisk && !platform::equal_nocase(own.*f.name, snap.*f.name))
      std::memcpy(m.*f.name, own.*f.name, f.size);
  }
  return m;
}

void encode_frame_header(const FrameHeader& h, std::uint8_t out[FRAME_HEADER_SIZE]) {
  std::memset(out, 0, FRAME_HEADER_SIZE);
  // The type is 16 bits wide and so has no row in this table; the two bytes after it keep the
  // zeros of the fill.
  for (const auto& f : FRAME_FIELDS_32) put_u32le(out + f.at, h.*f.field);
  put_u16le(out + frame_field::kFrameType, h.frame_type);
}

FrameHeader decode_frame_header(const std::uint8_t in[FRAME_HEADER_SIZE]) {
  FrameHeader h;
  // Any 28 bytes decode: the id and type are not checked here, so callers must compare them.
  for (const auto& f : FRAME_FIELDS_32) h.*f.field = get_u32le(in + f.at);
  h.frame_type = get_u16le(in + frame_field::kFrameType);
  return h;
}

void encode_index_record(const IndexRecord& r, std::uint8_t out[INDEX_RECORD_SIZE]) {
  put_u32le(out + index_field::kOffset, r.offset);
  put_u32le(out + index_field::kUid, r.uid);
  put_u32le(out + index_field::kNameHash, r.name_hash);
}

IndexRecord decode_index_record(const std::uint8_t in[INDEX_RECORD_SIZE]) {
  return IndexRecord{get_u32le(in + index_field::kOffset), get_u32le(in + index_field::kUid),
                     get_u32le(in + index_field::kNameHash)};
}

// For "abc" the steps are 0x61, 0x672, 0x6783.
std::uint32_t hash_name(const std::uint8_t* name, std::size_t length) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < length && name[i] != 0; ++i) {
    std::uint32_t b = name[i];
    // The byte 0xFF counts as all ones, as a sign-extended character would.
    std::uint32_t v = b == 0xFF ? 0xFFFFFFFFu : (b >= 'A' && b <= 'Z') ? b + 32 : b;
    h = (h << 4) + v;
    // The top four bits are folded into bits 4 to 7 but not cleared. The next shift drops them;
    // after the last byte, bits 28 to 30 stay in the result, so clearing them would change stored
    // hashes.
    if (std::uint32_t g = h & 0xF0000000u; g != 0) h |= g >> 24;
  }
  // Bit 31 is left free for HASH_RECEIVED.
  return h & 0x7FFFFFFFu;
}

std::uint32_t hash_name(const char* name) {
  return hash_name(reinterpret_cast<const std::uint8_t*>(name), std::strlen(name));
}

std::uint32_t index_hash(const std::uint8_t* stored_header) {
  std::uint32_t h = hash_name(stored_header + STORED_TO_OFFSET, MSG_HEADER_SIZE - STORED_TO_OFFSET);
  // The attributes are the first four bytes of the stored header, low byte first.
  if (get_u32le(stored_header) & ATTR_RECEIVED) h |= HASH_RECEIVED;
  return h;
}

}  // namespace msgbase
