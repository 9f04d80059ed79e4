// Encoders and decoders of the Squish records, and the index's name hash.
#include "quiller/msgbase/squish_format.h"

#include <cstring>

#include "quiller/msgbase/coding.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {

namespace {

// Turns the base, frame and index records into fixed little-endian bytes and back, and computes
// the name hash an index record carries. Both directions of the base and frame headers walk the
// same field tables, with base_name and frame_type handled separately. index_hash runs the hash
// over a stored message header and adds the Received mark; the assertion keeps `to` and `subject`
// inside the bytes it may scan.
static_assert(STORED_TO_OFFSET + sizeof(MsgHeader::to) + sizeof(MsgHeader::subject) <
              MSG_HEADER_SIZE);

}  // namespace

void encode_base_header(const BaseHeader& h, std::uint8_t out[BASE_HEADER_SIZE]) {
  // The reserved bytes from 132 on have no field below, so their zeros come from here.
  std::memset(out, 0, BASE_HEADER_SIZE);
  for (const auto& f : BASE_FIELDS_16) put_u16le(out + f.at, h.*f.field);
  for (const auto& f : BASE_FIELDS_32) put_u32le(out + f.at, h.*f.field);
  put_text(out + base_field::kBaseName, h.base_name, BASE_NAME_SIZE);
}

BaseHeader decode_base_header(const std::uint8_t in[BASE_HEADER_SIZE]) {
  BaseHeader h;
  for (const auto& f : BASE_FIELDS_16) h.*f.field = get_u16le(in + f.at);
  for (const auto& f : BASE_FIELDS_32) h.*f.field = get_u32le(in + f.at);
  std::memcpy(h.base_name, in + base_field::kBaseName, BASE_NAME_SIZE);
  h.base_name[BASE_NAME_SIZE - 1] = '\0';  // a name that fills the field is cut, never run past
  return h;
}

void encode_frame_header(const FrameHeader& h, std::uint8_t out[FRAME_HEADER_SIZE]) {
  // Bytes 26 and 27 follow the 16-bit frame type and belong to no field; this zeroes them.
  std::memset(out, 0, FRAME_HEADER_SIZE);
  for (const auto& f : FRAME_FIELDS_32) put_u32le(out + f.at, h.*f.field);
  put_u16le(out + frame_field::kFrameType, h.frame_type);
}

FrameHeader decode_frame_header(const std::uint8_t in[FRAME_HEADER_SIZE]) {
  FrameHeader h;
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

std::uint32_t hash_name(const std::uint8_t* name, std::size_t length) {
  std::uint32_t h = 0;
  // The length is tested first, so name[length] is never read.
  for (std::size_t i = 0; i < length && name[i] != 0; ++i) {
    std::uint32_t b = name[i];
    // The byte 0xFF counts as all ones, as a sign-extended character would.
    std::uint32_t v = b == 0xFF ? 0xFFFFFFFFu : (b >= 'A' && b <= 'Z') ? b + 32 : b;
    h = (h << 4) + v;
    // The top four bits are also copied into bits 4 to 7. They stay set here, and the next shift
    // drops them. "abc" runs 0x61, 0x672, 0x6783 and never reaches them.
    if (std::uint32_t g = h & 0xF0000000u; g != 0) h |= g >> 24;
  }
  // Keeps bit 31 free for HASH_RECEIVED.
  return h & 0x7FFFFFFFu;
}

std::uint32_t hash_name(const char* name) {
  return hash_name(reinterpret_cast<const std::uint8_t*>(name), std::strlen(name));
}

std::uint32_t index_hash(const std::uint8_t* stored_header) {
  // The bound is the header's end, 238 - 40 = 198 bytes, not the end of `to`.
  std::uint32_t h = hash_name(stored_header + STORED_TO_OFFSET, MSG_HEADER_SIZE - STORED_TO_OFFSET);
  if (get_u32le(stored_header) & ATTR_RECEIVED) h |= HASH_RECEIVED;
  return h;
}

}  // namespace msgbase
