// Tests of the Blue Wave door log scanner.
#include "hangstat/door_log.h"

#include <gtest/gtest.h>

#include "hangstat/tests/board.h"
#include "platform/text.h"
#include "testsupport/testsupport.h"

namespace hangstat {
namespace {

const std::string P = "> 01 Jun 20:41:12 ";  // 18 characters

std::string Entering(const std::string& name) {
  return P + "BWMX " + name + " entering The Blue Wave Mail Door";
}
const std::string HangUp = P + "BWMX User Hanging up through door";

TEST(ScanDoorLogs, RecordsGiveTheHangUpList) {
  using Names = std::vector<std::string>;
  const struct {
    const char* what;
    std::vector<std::string> records;
    Names hangUps;
  } cases[] = {
      {"entering, then hanging up",
       {Entering("Ann Lee"), P + "BWMX Packet made", HangUp},
       {"Ann Lee"}},
      {"leaving normally is no hang-up", {Entering("Ann Lee"), P + "BWMX Ann Lee returning"}, {}},
      {"a hang-up empties the door user", {Entering("Ann Lee"), HangUp, HangUp}, {"Ann Lee", ""}},
      {"the latest entering record counts",
       {Entering("Ann Lee"), Entering("Bob"), HangUp},
       {"Bob"}},
      {"entering and hanging up in one record",
       {Entering("Ann Lee") + " User Hanging up through door"},
       {"Ann Lee"}},
      {"a marker too early gives an empty name",
       {"Ann entering The Blue Wave Mail Door", HangUp},
       {""}},
      {"quotes are dropped", {Entering("Ann \"Ace\" Lee"), HangUp}, {"Ann Ace Lee"}},
  };
  for (const auto& c : cases) {
    DoorScan scan;
    for (const auto& r : c.records) ScanDoorRecord(scan, r);
    EXPECT_EQ(scan.hangUpList, c.hangUps) << c.what;
  }
}

TEST(ScanDoorLogs, HangUpsLowerDropsOfExactNamesNotBelowZero) {
  hangstat::Run run;
  run.tally = {TallyRow{"Ann Lee", 3}, TallyRow{"ANN LEE", 3}, TallyRow{"Bob", 1}, TallyRow{},
               TallyRow{"Ann Lee", 1}};
  ApplyHangUps(run, {"Ann Lee", "Bob", "Bob", "Ann Lee", "Nobody"});
  EXPECT_EQ(run.tally[0].drops, 1);
  EXPECT_EQ(run.tally[1].drops, 3);  // letter case counts here
  EXPECT_EQ(run.tally[2].drops, 0);
  EXPECT_EQ(run.tally[4].drops, 0);  // every matching row, never below 0
}

TEST(ScanDoorLogs, ReadsEveryDoorLogAsCommaSeparatedRecords) {
  testing::ScratchBoard board;
  // The door user carries over into the second log; a comma splits a name.
  board.write("BW1.LOG", testsupport::dos_lines({Entering("Ann Lee"), HangUp, Entering("Bob")}));
  board.write("BW2.LOG", HangUp + "\n" + Entering("Lee, Ann") + "\r" + HangUp + "," + HangUp);
  hangstat::Run run;
  run.settings.doorLogs = {"BW1.LOG", "MISSING.LOG", "bw2.log"};
  run.tally = {TallyRow{"Ann Lee", 5}, TallyRow{"Bob", 5}, TallyRow{"Lee", 5}, TallyRow{}};
  ScanDoorLogs(run);
  EXPECT_EQ(run.tally[0].drops, 4);
  EXPECT_EQ(run.tally[1].drops, 4);
  EXPECT_EQ(run.tally[2].drops, 5);  // the split record gave no name "Lee"
}

// Records longer than the kept bytes: the markers are found anywhere in
// them, the name is cut to the kept bytes.
TEST(ScanDoorLogs, LongRecordsAreScannedWhole) {
  const std::size_t n = platform::kKeepBytes;
  const std::string x(n, 'x');
  const std::string big(n + 10, 'b');
  testing::ScratchBoard board;
  board.write("BW.LOG", testsupport::dos_lines({
                            Entering("Ann"),
                            x + x + " User Hanging up through door",              // hang-up of Ann
                            Entering(big),                                        // name cut
                            x.substr(0, n - 5) + "User Hanging up through door",  // across
                            x + "BWMX Bob entering The Blue Wave Mail Door",
                            HangUp,
                        }));
  hangstat::Run run;
  run.settings.doorLogs = {"BW.LOG"};
  const std::string cut = big.substr(0, n - 1);  // the cut starts at the blank after the tag
  // Bob's record has its tag past the kept bytes: the cut runs from there.
  const std::string bob = "Bob entering The Blue Wave Mail Door";
  run.tally = {TallyRow{"Ann", 5}, TallyRow{cut, 5}, TallyRow{bob, 5}, TallyRow{}};
  ScanDoorLogs(run);
  EXPECT_EQ(run.tally[0].drops, 4);
  EXPECT_EQ(run.tally[1].drops, 4);
  EXPECT_EQ(run.tally[2].drops, 4);
}

TEST(ScanDoorLogs, HangUpListStopsAtItsCapacity) {
  DoorScan scan;
  for (int i = 0; i < kMaxHangUps + 3; ++i) {
    ScanDoorRecord(scan, Entering("U" + std::to_string(i)));
    ScanDoorRecord(scan, HangUp);
  }
  ASSERT_EQ(scan.hangUpList.size(), static_cast<std::size_t>(kMaxHangUps));
  EXPECT_EQ(scan.hangUpList.back(), "U" + std::to_string(kMaxHangUps - 1));
  EXPECT_TRUE(scan.fullReported);
}

}  // namespace
}  // namespace hangstat
