// Addresses, origin line cut, control lines and stamps of a new message.
#include "quiller/compose.h"

#include <gtest/gtest.h>

#include <string>

#include "quiller/msgbase/stamps.h"

namespace quiller {
namespace {

using msgbase::NetAddress;

// Checks the address parser, the text builders and the packing of date and time against exact
// expected values. Most tests loop over a table of cases and print an input of the failing one.
// Addresses are compared through same(), field by field, so a difference in the point alone is
// caught.
bool same(const NetAddress& a, const NetAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

TEST(ParseAddress, TakesThreeOrFourPartsAndRefusesFewer) {
  // No refused input below contains a 9, so a partial write to the target would show. In the
  // three-part cases the old point of 9 must also be replaced by 0.
  const NetAddress untouched{9, 9, 9, 9};
  struct Case {
    const char* text;
    bool complete;
    NetAddress want;
  } cases[] = {
      {"1:234/5", true, {1, 234, 5, 0}},
      {"1:234/5.6", true, {1, 234, 5, 6}},
      {"1.234.5.6", true, {1, 234, 5, 6}},            // the three separators are alike
      {"::1//234..5", true, {1, 234, 5, 0}},          // runs count as one
      {"1:234/5.6.7", true, {1, 234, 5, 6}},          // parts past the fourth ignored
      {"1:x/5", true, {1, 0, 5, 0}},                  // a part without digits is 0
      {"1:70000/5", true, {1, 70000 % 65536, 5, 0}},  // 16 bits kept
      {"2:345/6.7@fidonet", true, {2, 345, 6, 7}},    // a trailing domain is not a digit
      {"234/5", false, untouched},
      {"2:345", false, untouched},
      {"", false, untouched},
      {":/.", false, untouched},
  };
  for (const Case& c : cases) {
    // Set afresh for each case, so that a result cannot be left over from the one before.
    NetAddress got = untouched;
    EXPECT_EQ(parse_address(c.text, got), c.complete) << c.text;
    EXPECT_TRUE(same(got, c.want))
        << c.text << " gave " << got.zone << ":" << got.net << "/" << got.node << "." << got.point;
  }
}

TEST(OriginAddressText, PrintsPartsAsSigned16Bit) {
  EXPECT_EQ(origin_address_text({1, 234, 5, 0}), "(1:234/5.0)");
  // Values from 32768 up print as the value minus 65536: 65535 becomes -1 and 32768 becomes
  // -32768.
  EXPECT_EQ(origin_address_text({65535, 32768, 7, 1}), "(-1:-32768/7.1)");
}

TEST(FinishOriginLine, AddsBlankOrCutsToFitSeventySix) {
  // This prefix is 11 characters long; the runs of x below are sized from that.
  const std::string o = " * Origin: ";
  struct Case {
    std::string line;
    std::string address;
    std::string want;
  } cases[] = {
      {o + "Unknown", "", o + "Unknown "},
      {o + "Unknown", "(1:234/5.0)", o + "Unknown (1:234/5.0)"},
      // 11 + 55 + 11 is above 76: cut to 65, no blank before the address.
      {o + std::string(55, 'x'), "(1:234/5.0)", o + std::string(54, 'x') + "(1:234/5.0)"},
      // Exactly 76 is not above it: the blank stays.
      {o + std::string(54, 'x'), "(1:234/5.0)", o + std::string(54, 'x') + " (1:234/5.0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(finish_origin_line(c.line, c.address), c.want) << c.line;
}

TEST(MessageTail, IsTearLineThenOriginLine) {
  // The banner is spelled out here, so a change to kBannerName has to be made in this string too.
  EXPECT_EQ(message_tail(" * Origin: X (1:2/3.0)"), "\r--- Quiller v2.1\r * Origin: X (1:2/3.0)\r");
}

TEST(BuildControl, IntlOnlyBetweenTwoKnownDifferentZones) {
  // Shared ending of the cases with this origin. The serial 0x1a2b3 has five hex digits and is
  // padded with zeros to eight.
  const std::string msgid = "\x01MSGID: 1:234/5.0 0001a2b3\r";
  struct Case {
    NetAddress orig, dest;
    std::string want;
  } cases[] = {
      {{1, 234, 5, 0}, {2, 345, 6, 7}, "\x01 INTL: 2:345/6.7 1:234/5.0\r" + msgid},
      {{1, 234, 5, 0}, {0, 345, 6, 7}, msgid},
      {{1, 234, 5, 0}, {1, 345, 6, 7}, msgid},
      {{0, 0, 0, 0}, {2, 345, 6, 7}, "\x01MSGID: 0:0/0.0 0001a2b3\r"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(build_control(c.orig, c.dest, 0x1a2b3), c.want) << c.dest.zone;
  // Equal zones of 0 give no INTL line, and a serial with its top bit set must print unsigned,
  // without extra digits.
  EXPECT_EQ(build_control({}, {}, 0xdeadbeef), "\x01MSGID: 0:0/0.0 deadbeef\r");
}

TEST(PackStamp, PacksDosDateAndTime) {
  platform::LocalTime t;
  t.year = 1992;
  t.month = 3;
  t.day = 5;
  t.hour = 14;
  t.minute = 7;
  t.second = 9;
  msgbase::DosStamp s = msgbase::pack_stamp(t);
  // The day takes the low five bits, the month starts at 32 and the years since 1980 at 512: 1992
  // counts as 12, and the sum is 6245.
  EXPECT_EQ(s.date, 5 + 3 * 32 + 12 * 512);
  EXPECT_EQ(s.time, 14 * 2048 + 7 * 32 + 4);  // seconds halved
}

}  // namespace
}  // namespace quiller
