// The index's name hash and the stored records' byte layout.
#include "quiller/msgbase/squish_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_testkit.h"

namespace msgbase {
namespace {

using testkit::u16_at;
using testkit::u32_at;

// Pins the name hash and the record layouts to literal values, so a change that would no longer
// match stored bases fails here. The hash is checked on plain names first, then through index_hash
// on a header that encode_header has laid out. The record test looks at the raw encoded bytes
// before it decodes them, because encoder and decoder share their field tables and a round trip
// alone would not notice a moved offset.
TEST(HashName, IgnoresCaseFoldsHighBitsAndCountsFFAsAllOnes) {
  struct Case {
    std::string name;
    std::uint32_t hash;
  } cases[] = {
      {"abc", 0x6783},
      {"ABC", 0x6783},
      {"Abc", 0x6783},
      {"", 0},
      {"\xFF", 0x7FFFFFFF},  // the byte adds all ones, not 255
      {"a\xFF", 0x60F},      // ... and the sum wraps
      // Long enough for the top bits to fold back in without being cleared.
      {"Sysop Of The Board", 0x6FF9FEE4},
  };
  for (const Case& c : cases) EXPECT_EQ(hash_name(c.name.c_str()), c.hash) << c.name;
}

TEST(IndexHash, RunsIntoSubjectWhenToIsFullAndMarksReceived) {
  MsgHeader h;
  std::memset(h.to, 'a', sizeof h.to);  // 36 bytes, no NUL
  std::strcpy(h.subject, "bc");
  std::uint8_t stored[MSG_HEADER_SIZE];
  encode_header(h, stored);
  // The expected hash is that of both fields joined, since nothing ends `to` before `subject`
  // begins.
  const std::string full = std::string(36, 'a') + "bc";
  EXPECT_EQ(index_hash(stored), hash_name(full.c_str()));

  h.attributes = ATTR_RECEIVED | ATTR_PRIVATE;
  // The NUL after "abc" now ends the hash, so neither the old bytes of `to` nor the subject count.
  std::strcpy(h.to, "abc");
  encode_header(h, stored);
  // Gives 0x80006783; the Private attribute leaves no trace in the hash.
  EXPECT_EQ(index_hash(stored), 0x6783u | HASH_RECEIVED);
}

TEST(SquishRecords, FieldsSitAtTheirStoredOffsets) {
  BaseHeader b;
  b.header_length = 256;
  // Four different bytes, so a wrong byte order shows. The small values further down differ from
  // each other, so two swapped fields show too.
  b.message_count = 0x01020304;
  b.highest_number = 0x05060708;
  b.skip_count = 9;
  b.high_water = 10;
  b.next_uid = 11;
  std::strcpy(b.base_name, "C:\\MAIL\\BASE");
  b.first_frame = 12;
  b.last_frame = 13;
  b.first_free_frame = 14;
  b.last_free_frame = 15;
  b.end_of_data = 16;
  b.max_messages = 17;
  b.keep_days = 18;
  b.frame_header_size = 28;
  std::uint8_t raw[BASE_HEADER_SIZE];
  encode_base_header(b, raw);
  // Built with an explicit length, as the record is full of NULs.
  const std::string s(reinterpret_cast<char*>(raw), sizeof raw);
  using namespace testkit::at;
  // Each field where the file keeps it: offset, width in bytes, value.
  struct Field {
    std::size_t at;
    int width;
    std::uint32_t value;
  };
  auto expect_fields = [](const std::string& bytes, std::initializer_list<Field> fields) {
    for (const Field& f : fields) {
      // The width matters: four bytes read at 128 would take in the frame header size at 130 as
      // well. A failure prints the offset.
      EXPECT_EQ(f.width == 2 ? u16_at(bytes, f.at) : u32_at(bytes, f.at), f.value) << f.at;
    }
  };
  expect_fields(s, {{0, 2, 256},
                    {kCount, 4, 0x01020304u},
                    {kHighest, 4, 0x05060708u},
                    {kSkip, 4, 9},
                    {kHighWater, 4, 10},
                    {kNextUid, 4, 11},
                    {kFirst, 4, 12},
                    {kLast, 4, 13},
                    {kFirstFree, 4, 14},
                    {kLastFree, 4, 15},
                    {kEnd, 4, 16},
                    {kMax, 4, 17},
                    {128, 2, 18},
                    {kFrameSize, 2, 28}});
  // Twelve characters and the NUL that ends them.
  EXPECT_EQ(s.substr(kBaseName, 13), std::string("C:\\MAIL\\BASE\0", 13));
  // raw was never initialised, so these zeros must come from the encoder.
  EXPECT_EQ(s.substr(132), std::string(124, '\0'));
  const BaseHeader back = decode_base_header(raw);
  EXPECT_EQ(back.highest_number, b.highest_number);
  EXPECT_STREQ(back.base_name, b.base_name);
  EXPECT_EQ(back.keep_days, 18);

  // Filled in declaration order, so message_length is 4 and control_length 5.
  FrameHeader f{FRAME_ID, 1, 2, 3, 4, 5, FRAME_FREE};
  std::uint8_t fraw[FRAME_HEADER_SIZE];
  encode_frame_header(f, fraw);
  const std::string fs(reinterpret_cast<char*>(fraw), sizeof fraw);
  // FRAME_ID is 0xAFAE4453, stored lowest byte first.
  EXPECT_EQ(fs.substr(0, 4), "\x53\x44\xAE\xAF");
  expect_fields(fs, {{kNext, 4, 1},
                     {kPrev, 4, 2},
                     {kFrameLength, 4, 3},
                     {kMsgLength, 4, 4},
                     {kCtlLength, 4, 5},
                     {kType, 2, FRAME_FREE},
                     {26, 2, 0}});
  EXPECT_EQ(decode_frame_header(fraw).message_length, 4u);

  std::uint8_t iraw[INDEX_RECORD_SIZE];
  // The hash of "abc" with the Received bit set, which shows that bit 31 survives encoding.
  encode_index_record(IndexRecord{256, 7, 0x80006783}, iraw);
  const std::string is(reinterpret_cast<char*>(iraw), sizeof iraw);
  expect_fields(is, {{0, 4, 256}, {4, 4, 7}, {8, 4, 0x80006783u}});
  EXPECT_EQ(decode_index_record(iraw).uid, 7u);
}

}  // namespace
}  // namespace msgbase
