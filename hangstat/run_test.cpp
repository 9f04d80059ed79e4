// Tests of the run sequence's own checks.
#include "hangstat/run.h"

#include <gtest/gtest.h>

#include <string>

namespace hangstat {
namespace {

TEST(CreditIntact, AcceptsOnlyTheBuiltInLine) {
  EXPECT_TRUE(CreditIntact(kCredit));
  std::string altered(kCredit);
  altered[5] ^= 0x20;
  EXPECT_FALSE(CreditIntact(altered));
  EXPECT_FALSE(CreditIntact(std::string(kCredit) + " "));
}

}  // namespace
}  // namespace hangstat
