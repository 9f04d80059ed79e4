// Ranking: the order of rows with equal keys, byte order of names, and rows
// moving whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hangstat/reports.h"

namespace hangstat {
namespace {

hangstat::Run TableOf(const std::string& key, const std::vector<std::string>& names,
                      const std::vector<float>& drops) {
  hangstat::Run run;
  run.settings.sortBy = key;
  for (std::size_t i = 0; i < names.size(); ++i) {
    TallyRow row;
    row.name = names[i];
    row.drops = i < drops.size() ? drops[i] : 0;
    // Every other field tells where the row came from.
    row.timeouts = static_cast<float>(i);
    row.leech = static_cast<float>(i + 100);
    row.dropsAtWarning = static_cast<float>(i + 200);
    row.timeoutsAtWarning = static_cast<float>(i + 300);
    row.leechAtWarning = static_cast<float>(i + 400);
    row.warningsSent = static_cast<float>(i + 500);
    run.tally.push_back(row);
  }
  return run;
}

std::string Order(const Run& run) {
  std::string order;
  for (const auto& row : run.tally) {
    if (!order.empty()) order += ' ';
    order += row.name + ":" + std::to_string(static_cast<int>(row.drops));
  }
  return order;
}

TEST(SortTable, NumberKeepsTheTieOrderOfTheHalvingGapPasses) {
  // A stable sort would give B D G J, E H K, A C F I; a single pass per gap
  // B J D G, H K E, A I C F.
  hangstat::Run run = TableOf("NUMBER", {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"},
                              {1, 3, 1, 3, 2, 1, 3, 2, 1, 3, 2});
  SortTable(run);
  EXPECT_EQ(Order(run), "J:3 B:3 G:3 D:3 K:2 E:2 H:2 A:1 I:1 C:1 F:1");
  for (const auto& row : run.tally) {
    const float from = row.timeouts;
    EXPECT_EQ(row.name, std::string(1, static_cast<char>('A' + static_cast<int>(from))));
    EXPECT_EQ(row.leech, from + 100);
    EXPECT_EQ(row.dropsAtWarning, from + 200);
    EXPECT_EQ(row.timeoutsAtWarning, from + 300);
    EXPECT_EQ(row.leechAtWarning, from + 400);
    EXPECT_EQ(row.warningsSent, from + 500);
  }
}

TEST(SortTable, NameKeepsTheTieOrderOfTheHalvingGapPasses) {
  // Equal names end in the order AL(4) AL(1) AL(7): not the input order.
  hangstat::Run run = TableOf("NAME", {"MO", "AL", "MO", "BO", "AL", "MO", "BO", "AL", "ZED"}, {});
  SortTable(run);
  std::vector<int> from;
  for (const auto& row : run.tally) from.push_back(static_cast<int>(row.timeouts));
  EXPECT_EQ(from, (std::vector<int>{4, 1, 7, 6, 3, 0, 2, 5, 8}));
}

TEST(SortTable, NamesCompareAsUnsignedBytesWithCaseAndLength) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{"alice", "Bob"}, {"Bob", "alice"}},
      {{"ALAN", "AL"}, {"AL", "ALAN"}},
      {{"\x81RIK", "ZOE", "ANN"}, {"ANN", "ZOE", "\x81RIK"}},
      {{"bob", "", "Ann"}, {"", "Ann", "bob"}},
      // Past the first eight bytes, and a whole eight or sixteen as a beginning.
      {{"ABCDEFGHZ", "ABCDEFGH\x81", "ABCDEFGHA"}, {"ABCDEFGHA", "ABCDEFGHZ", "ABCDEFGH\x81"}},
      {{"ABCDEFGH1", "ABCDEFGH", "ABCDEFG"}, {"ABCDEFG", "ABCDEFGH", "ABCDEFGH1"}},
      {{"Ann Lee Smithers", "Ann Lee Smithers2", "Ann Lee Smither"},
       {"Ann Lee Smither", "Ann Lee Smithers", "Ann Lee Smithers2"}},
      {{"ABCDEFGz", "ABCDEFG\xe9", "ABCDEFGA"}, {"ABCDEFGA", "ABCDEFGz", "ABCDEFG\xe9"}},
      {{"BAAAAAAA", "ABBBBBBB"}, {"ABBBBBBB", "BAAAAAAA"}},
      {{"X"}, {"X"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    hangstat::Run run = TableOf("NAME", c.in, {});
    SortTable(run);
    std::vector<std::string> names;
    for (const auto& row : run.tally) names.push_back(row.name);
    EXPECT_EQ(names, c.out);
  }
}

TEST(SortTable, AnyOtherKeyLeavesTheOrder) {
  hangstat::Run run = TableOf("RANDOM", {"C", "A", "B"}, {1, 9, 5});
  SortTable(run);
  EXPECT_EQ(Order(run), "C:1 A:9 B:5");
}

}  // namespace
}  // namespace hangstat
