// The two stored headers: golden bytes of the 238-byte MsgHeader and of the
// 190-byte *.MSG header, and the conversion rules between them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/msg_testkit.h"
#include "quiller/msgbase/msgbase.h"

namespace msgbase {
namespace {

using testkit::Bytes;
using testkit::date_word;
using testkit::time_word;

// Adds a value with its high bit set and one in the last reply slot, so that a sign slip or a
// wrong reply count or stride shows in the bytes.
MsgHeader sample_header() {
  MsgHeader h = testkit::addressed_header();
  h.utc_offset = 0xFFC4;
  h.replies[9] = 0xA1B2C3D4;
  return h;
}

TEST(MsgHeaderCoding, GoldenBytesAndRoundTrip) {
  MsgHeader h = sample_header();
  std::memset(h.subject, 'S', sizeof h.subject);  // fills its field: no terminator
  std::strcpy(h.fts_date, "05 Mar 92  14:07:32");
  // The expected offsets are plain numbers, apart from the constants in header.cpp, so a wrong
  // constant there cannot agree with itself.
  Bytes want(MSG_HEADER_SIZE);
  want.u32(0, 0x00010101)
      .text(4, "Sysop")
      .text(40, "All")
      .text(76, std::string(72, 'S'))
      .u16(148, 2)
      .u16(150, 250)
      .u16(152, 12)
      .u16(154, 3)
      .u16(156, 1)
      .u16(158, 100)
      .u16(160, 200)
      .u16(162, 0)
      .u16(164, h.written.date)
      .u16(166, h.written.time)
      .u16(168, h.arrived.date)
      .u16(170, 0)
      .u16(172, 0xFFC4)
      .u32(174, 0x00012345)
      .u32(178, 0x00010007)
      .u32(214, 0xA1B2C3D4)
      .text(218, "05 Mar 92  14:07:32");
  std::uint8_t out[MSG_HEADER_SIZE];
  encode_header(h, out);
  // Both strings carry their full length, so bytes after a NUL are compared too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), want.b);

  MsgHeader back = decode_header(out);
  std::uint8_t again[MSG_HEADER_SIZE];
  // Encoding the decoded header again compares the whole of it through bytes already checked
  // against the expected ones.
  encode_header(back, again);
  EXPECT_EQ(std::memcmp(out, again, sizeof out), 0);
  EXPECT_EQ(back.replies[9], 0xA1B2C3D4);
  EXPECT_EQ(back.orig.point, 3);
}

TEST(StoredHeaderCoding, GoldenBytesOfAConvertedHeader) {
  MsgHeader h = sample_header();
  std::memset(h.from, 'F', sizeof h.from);  // 36 characters: stored as 35
  // The stored numbers are 16 bits wide, so reply_to 0x00012345, attributes 0x00010101 and the
  // first reply 0x00010007 keep only their low halves. The point 3 is held twice, as itself and as
  // its complement 0xFFFC.
  Bytes want(STORED_HEADER_SIZE);
  want.text(0, std::string(35, 'F'))
      .text(36, "All")
      .text(72, "Hi")
      .text(144, "05 Mar 92  14:07:32")
      .u16(164, 3)       // times read: the origin point
      .u16(166, 200)     // destination node
      .u16(168, 12)      // origin node
      .u16(170, 0xFFFC)  // cost: the point's complement
      .u16(172, 250)
      .u16(174, 100)
      .u16(176, h.written.date)
      .u16(178, h.written.time)
      .u16(180, h.arrived.date)
      .u16(182, 0)
      .u16(184, 0x2345)
      .u16(186, 0x0101)
      .u16(188, 0x0007);
  std::uint8_t out[STORED_HEADER_SIZE];
  encode_stored_header(stored_from_header(h), out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), want.b);
}

TEST(StoredHeaderCoding, DecodingTerminatesEveryText) {
  std::uint8_t raw[STORED_HEADER_SIZE];
  // There is no NUL anywhere in the input, so each length below, one less than its field's width,
  // comes from a terminator that the decoder puts in.
  std::memset(raw, 'x', sizeof raw);
  StoredHeader s = decode_stored_header(raw);
  EXPECT_EQ(std::strlen(s.from), 35u);
  EXPECT_EQ(std::strlen(s.to), 35u);
  EXPECT_EQ(std::strlen(s.subject), 71u);
  EXPECT_EQ(std::strlen(s.date), 19u);
}

TEST(StoredHeaderConversion, PointComesBackOnlyFromAMatchingPair) {
  struct Case {
    std::uint16_t times_read, cost, point;
  } cases[] = {{7, 0xFFF8, 7}, {7, 0, 0}, {0, 0xFFFF, 0}, {7, 0xFFF7, 0}};
  // The point counts only when cost is the complement of times_read: 7 pairs with 0xFFF8, while
  // 0xFFF7 belongs to 8 and gives point 0.
  for (const Case& c : cases) {
    StoredHeader s;
    s.times_read = c.times_read;
    s.cost = c.cost;
    s.orig_net = 250;
    s.dest_node = 9;
    s.written = s.arrived = {date_word(1, 1, 12), 0};
    // The stored header has no zone, so the second argument supplies it for both addresses.
    MsgHeader m = header_from_stored(s, 3);
    EXPECT_EQ(m.orig.point, c.point) << c.times_read << " " << c.cost;
    EXPECT_EQ(m.orig.zone, 3);
    EXPECT_EQ(m.dest.zone, 3);
    EXPECT_EQ(m.orig.net, 250);
    EXPECT_EQ(m.dest.node, 9);
  }
}

TEST(StoredHeaderConversion, ImplausibleStampsComeFromTheDateText) {
  const DosStamp good{date_word(6, 3, 12), time_word(1, 2, 4)};
  // The text used below says 14:07:09, but a DOS stamp counts seconds in steps of two, so 9
  // becomes 8. The year 12 counts from 1980.
  const DosStamp from_text{date_word(5, 3, 12), time_word(14, 7, 8)};
  struct Case {
    DosStamp stored, expected;
  } cases[] = {
      {good, good},
      {{date_word(0, 3, 12), 0}, from_text},  // day 0
      {{date_word(1, 3, 51), 0}, from_text},  // year 2031
      {{date_word(1, 3, 50), 0}, {date_word(1, 3, 50), 0}},
      {{date_word(1, 3, 12), time_word(24, 0, 0)}, from_text},
      {{date_word(1, 3, 12), time_word(1, 60, 0)}, from_text},
  };
  // The cases stand on both sides of the limit: year 50 (2030) is kept and 51 is not. Hour 24 and
  // minute 60 fit in their bit fields but are no time of day, so they fall back to the text as
  // well.
  for (const Case& c : cases) {
    StoredHeader s;
    std::strcpy(s.date, "05 Mar 92  14:07:09");
    s.written = c.stored;
    // The arrival stamp is plausible in every case and must come through untouched, whatever
    // happens to the written one.
    s.arrived = good;
    MsgHeader m = header_from_stored(s, 1);
    EXPECT_EQ(m.written.date, c.expected.date);
    EXPECT_EQ(m.written.time, c.expected.time);
    EXPECT_EQ(m.arrived.date, good.date);
    EXPECT_STREQ(m.fts_date, "05 Mar 92  14:07:09");
  }
}

TEST(FtsDate, BuiltFromTheWrittenStamp) {
  struct Case {
    DosStamp stamp;
    const char* text;
  } cases[] = {
      {{date_word(5, 3, 12), time_word(14, 7, 32)}, "05 Mar 92  14:07:32"},
      {{0, 0}, "01 Jan 80  00:00:00"},
      {{date_word(9, 13, 20), time_word(23, 59, 58)}, "09 Jan 00  23:59:58"},
      {{date_word(31, 12, 127), 0}, "31 Dec 07  00:00:00"},
  };
  // Out-of-range parts still give a well-formed text: day 0 and month 0 become 01 Jan, and so does
  // month 13 become Jan. The year is cut to two digits, so 20 (2000) gives 00 and 127 (2107) gives
  // 07.
  for (const Case& c : cases) {
    char text[STORED_DATE_SIZE];
    format_fts_date(c.stamp, text);
    EXPECT_STREQ(text, c.text);
  }
  // An empty date text in the header is replaced by the built one.
  MsgHeader h;
  // A zero stamp makes the built text predictable, whatever the clock says.
  h.written = {0, 0};
  EXPECT_STREQ(stored_from_header(h).date, "01 Jan 80  00:00:00");
}

TEST(HeaderKludgeLines, WrittenOnlyWhenTheHeaderCannotCarryTheAddress) {
  struct Case {
    NetAddress orig, dest;
    const char* lines;
  } cases[] = {
      {{1, 250, 12, 0}, {1, 100, 200, 0}, ""},
      {{1, 250, 12, 0}, {0, 100, 200, 0}, "\001INTL 0:100/200 1:250/12\r"},
      {{2, 250, 12, 0}, {1, 100, 200, 0}, "\001INTL 1:100/200 2:250/12\r"},
      {{1, 250, 12, 7}, {1, 100, 200, 0}, "\001FMPT 7\r"},
      {{3, 250, 12, 7}, {1, 100, 200, 9}, "\001INTL 1:100/200 3:250/12\r\001FMPT 7\r\001TOPT 9\r"},
  };
  // The second argument, 1, is the zone to compare with: INTL appears in the cases where either
  // zone differs from it, destination first. FMPT carries a nonzero origin point and TOPT a
  // nonzero destination point, and the last case fixes the order of all three.
  for (const Case& c : cases) {
    MsgHeader h;
    h.orig = c.orig;
    h.dest = c.dest;
    EXPECT_EQ(header_kludge_lines(h, 1), c.lines);
  }
}

}  // namespace
}  // namespace msgbase
