// Text form of network addresses: which parts a text writes.
#include "quiller/msgbase/address.h"

#include <gtest/gtest.h>

namespace msgbase {
namespace {

constexpr std::uint16_t S = 9999;  // a part the text must leave alone

TEST(ParseNetAddress, WritesOnlyThePartsTheTextCarries) {
  struct Case {
    const char* text;
    std::uint16_t zone, net, node, point;
  } cases[] = {
      {"2:250/12.3", 2, 250, 12, 3},
      {"250/12", S, 250, 12, S},
      {"12", S, S, 12, S},
      {".3", S, S, S, 3},
      {"2:250/12.", 2, 250, 12, 0},
      {"2:250", 2, S, 250, S},
      {"2:250/", 2, 250, S, S},
      {"2:", 2, S, S, S},
      {"", S, S, S, S},
      {"2::250//12", 2, 250, 12, S},
      {"70000:1/1", 4464, 1, 1, S},  // kept to 16 bits
      {"-1:2/3", 65535, 2, 3, S},
      {" 2: 250/ 12", 2, 250, 12, S},  // atol skips leading blanks
      {":250/12", 0, S, S, S},         // no zone text before the ':'
      {"1:2/3.4 extra", 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    std::uint16_t zone = S, net = S, node = S, point = S;
    parse_net_address(c.text, &zone, &net, &node, &point);
    EXPECT_EQ(zone, c.zone) << c.text;
    EXPECT_EQ(net, c.net) << c.text;
    EXPECT_EQ(node, c.node) << c.text;
    EXPECT_EQ(point, c.point) << c.text;
  }
}

TEST(ParseNetAddress, PartsMayBeLeftOut) {
  std::uint16_t node = S;
  parse_net_address("2:250/12.3", nullptr, nullptr, &node, nullptr);
  EXPECT_EQ(node, 12);
}

TEST(LeadingNumber, ReadsAsAtolDoes) {
  EXPECT_EQ(leading_number("123.msg"), 123);
  EXPECT_EQ(leading_number("  +45x"), 45);
  EXPECT_EQ(leading_number("NOTES.MSG"), 0);
  EXPECT_EQ(leading_number("65536"), 0);
  EXPECT_EQ(leading_number(""), 0);
}

}  // namespace
}  // namespace msgbase
