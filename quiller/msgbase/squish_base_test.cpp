// Squish bases as a whole through the layer: creation, opening, the header
// kept in step between programs, index locking and closing.
#include "quiller/msgbase/squish_base.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/faults.h"
#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using namespace testkit;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Drives real base files in a temporary directory through the public layer and then compares the
// raw bytes on disk with what the area handles report. Most tests build a closed base, patch
// header fields or replace a file while nothing has it open, then reopen it so that the driver
// must cope with the altered state. Two handles on one base stand in for two programs. Raw file
// reads between calls show when a header or index record reaches the disk, not just that it does.
// Only the header round trip goes beneath the layer, using the area's snapshot to undo its
// changes.
const std::uint8_t* sq_snapshot(AreaHandle* a) {
  return squish::sq(a)->snapshot;
}

class SquishBase : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test early, so a fault it armed is cleared here and cannot reach the
  // next test.
  void TearDown() override { platform::faults::disarm(); }
  void expect_clean() {
    CheckReport r = check_squish_base(base);
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  }
  // A closed base holding `n` messages "m1", "m2", ...
  void make_base(int n) {
    // Creation empties files already there, so a test may call this repeatedly and start afresh
    // each time. A failed ASSERT in here returns from this helper only; the calling test carries
    // on.
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= n; ++i) ASSERT_EQ(post(a, "m" + std::to_string(i)), 0);
    ASSERT_EQ(close_area(a), 0);
  }

  Layer layer;
  TempDir dir;
  // The initializer calls dir.file(), so this member must stay declared after dir.
  std::string base = dir.file("mail");
};

TEST_F(SquishBase, CreatingWritesAnEmptyHeaderAndEmptiesOldFiles) {
  // Both old files are longer than what creation leaves (256 bytes and none), so a missing
  // truncation would show in the comparisons below.
  write_file(base + ".sqd", std::string(1000, 'x'));
  write_file(base + ".sqi", std::string(120, 'x'));
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, 2);
  EXPECT_EQ(a->header_size, 238);
  EXPECT_EQ(area_exists(AREA_TYPE_SQUISH, base.c_str()), 1);
  ASSERT_EQ(close_area(a), 0);

  // A full image of the header: bytes not set below must be zero, so a stray value in any other
  // field fails too. Numbers are stored low byte first, hence 0x00, 0x01 for 256, and the end of
  // data is 256 because no frame follows the header yet.
  std::string want(256, '\0');
  want[0] = 0x00;
  want[1] = 0x01;  // header_length 256
  put_u32(want, at::kNextUid, 1);
  want.replace(at::kBaseName, base.size(), base);
  put_u32(want, at::kEnd, 256);
  want[at::kFrameSize] = 28;
  EXPECT_EQ(read_file(base + ".sqd"), want);
  EXPECT_EQ(read_file(base + ".sqi"), "");
}

TEST_F(SquishBase, OpenModesAndTheExistenceTest) {
  EXPECT_EQ(area_exists(AREA_TYPE_SQUISH, base.c_str()), 0);
  EXPECT_EQ(open_base(base), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_FALSE(testsupport::exists(base + ".sqd"));

  AreaHandle* a = open_area(base.c_str(), 2, AREA_TYPE_SQUISH);  // made when missing
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "kept"), 0);
  ASSERT_EQ(close_area(a), 0);
  a = open_area(base.c_str(), 2, AREA_TYPE_SQUISH);  // ... and only then
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->message_count, 1u);
  EXPECT_EQ(text_of(a, 1), "kept");
  ASSERT_EQ(close_area(a), 0);

  write_file(base + ".sqd", std::string(255, '\0'));  // header cut short
  EXPECT_EQ(open_base(base), nullptr);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  // Long enough to be read as a header, so it is refused for its content rather than its length.
  write_file(base + ".sqd", std::string(256, '\0'));  // no frame header size
  EXPECT_EQ(open_base(base), nullptr);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  // Eighty characters and the terminating zero need 81 bytes, one more than base_path holds; the
  // path is refused, not cut.
  EXPECT_EQ(open_area(std::string(80, 'a').c_str(), 1, AREA_TYPE_SQUISH), nullptr);
}

TEST_F(SquishBase, TheNextHeaderUpdateStoresTheOpeningPathUnlessOnlyCaseDiffers) {
  make_base(0);
  std::string data = read_file(base + ".sqd");
  // Six bytes and 74 zeros fill the 80-byte name field exactly, so the fields after it keep their
  // places.
  data.replace(at::kBaseName, 80, std::string("OTHER\0", 6) + std::string(74, '\0'));
  write_file(base + ".sqd", data);
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  // Nothing was posted, so opening and closing alone bring the new name to the file. The extra
  // character compared is the terminator, which shows that the stored name ends there.
  EXPECT_EQ(read_file(base + ".sqd").substr(at::kBaseName, base.size() + 1), base + '\0');

  std::string upper = base;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  data = read_file(base + ".sqd");
  data.replace(at::kBaseName, upper.size(), upper);
  write_file(base + ".sqd", data);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(read_file(base + ".sqd").substr(at::kBaseName, upper.size()), upper);
}

TEST_F(SquishBase, ALimitThatLeavesNothingToPurgeIsDroppedAtOpen) {
  struct Case {
    std::uint32_t max, skip;
    std::uint32_t count_after;  // after a sixth message
    std::uint32_t max_after, skip_after;
  } cases[] = {
      {5, 4, 6, 0, 0},  // skip >= max - 1: the limit goes, in memory and in the file
      {5, 3, 5, 5, 3},  // a working limit purges message 4
  };
  for (const Case& c : cases) {
    make_base(5);
    // The limit is patched in after the five messages are stored, so the posts in make_base purge
    // nothing and the limit is first met at open.
    patch_u32(base + ".sqd", at::kMax, c.max);
    patch_u32(base + ".sqd", at::kSkip, c.skip);
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(post(a, "m6"), 0);
    EXPECT_EQ(a->message_count, c.count_after);
    // With max 5 and skip 3, the test 3 >= 4 fails and the limit stands. The sixth message pushes
    // out m4, leaving m1, m2, m3, m5, m6, so number 4 now names m5.
    if (c.count_after == 5) {
      EXPECT_EQ(text_of(a, 4), "m5");
    }
    ASSERT_EQ(close_area(a), 0);
    const std::string data = read_file(base + ".sqd");
    EXPECT_EQ(u32_at(data, at::kCount), c.count_after);
    EXPECT_EQ(u32_at(data, at::kMax), c.max_after);
    EXPECT_EQ(u32_at(data, at::kSkip), c.skip_after);
    expect_clean();
  }
}

// Every field of the header has a place of its own in memory: one that
// shared another's, or had none, would not come back.
TEST_F(SquishBase, EveryHeaderFieldGoesIntoTheAreaAndComesBackUnchanged) {
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  std::uint8_t bytes[BASE_HEADER_SIZE];
  // Each byte gets a different value, 1 to 255 and then 0 where 256 wraps, so two fields that were
  // swapped or shared would differ after the round trip.
  for (std::size_t i = 0; i < BASE_HEADER_SIZE; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  const BaseHeader h = decode_base_header(bytes);
  squish::put_header(a, h);
  std::uint8_t back[BASE_HEADER_SIZE];
  encode_base_header(squish::own_header(a), back);
  std::uint8_t expected[BASE_HEADER_SIZE];
  // The expectation is the decoded record encoded again, not the raw bytes, so only what the
  // record itself carries is compared.
  encode_base_header(h, expected);
  EXPECT_EQ(std::string(back, back + BASE_HEADER_SIZE),
            std::string(expected, expected + BASE_HEADER_SIZE));
  EXPECT_EQ(a->message_count, h.message_count);
  EXPECT_EQ(a->highest_number, h.highest_number);
  EXPECT_EQ(a->high_water, h.high_water);
  // The area now holds meaningless counts and offsets. The header last read or written must go
  // back before closing, which may write the header from memory.
  squish::put_header(a, decode_base_header(sq_snapshot(a)));
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishBase, TwoProgramsAddingToOneBaseAreBothCounted) {
  make_base(1);
  AreaHandle* a = open_base(base);
  AreaHandle* b = open_base(base);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(post(a, "from a"), 0);
  ASSERT_EQ(post(b, "from b"), 0);
  // Both handles opened with a count of 1. Had b worked from that, it would have written 2 over
  // a's message; 3 shows that it took in a's header first. Both areas are still open, so an
  // unlocked post writes the header at once.
  EXPECT_EQ(u32_at(read_file(base + ".sqd"), at::kCount), 3u);
  ASSERT_EQ(post(a, "from a again"), 0);
  ASSERT_EQ(close_area(b), 0);
  ASSERT_EQ(close_area(a), 0);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"m1", "from a", "from b", "from a again"}));
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(u32_at(read_file(base + ".sqd"), at::kHighest), 4u);
  expect_clean();
}

// A program that locks long after opening must not work from the header it
// read at open: another program's message would be overwritten.
TEST_F(SquishBase, LockingCatchesUpWithOthersWritesAndUnlockingPublishesOurs) {
  make_base(0);
  AreaHandle* a = open_base(base);
  AreaHandle* b = open_base(base);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(post(b, "from b"), 0);
  ASSERT_EQ(lock_area(a), 0);
  ASSERT_EQ(post(a, "from a, locked"), 0);
  ASSERT_EQ(unlock_area(a), 0);
  ASSERT_EQ(post(b, "from b again"), 0);
  // The file now has three messages while a last saw two. Its close must not put the older counts
  // back.
  ASSERT_EQ(close_area(a), 0);
  ASSERT_EQ(close_area(b), 0);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"from b", "from a, locked", "from b again"}));
  ASSERT_EQ(close_area(a), 0);
  expect_clean();
}

TEST_F(SquishBase, AnIndexCanBeLockedUpTo5425Records) {
  for (std::uint32_t records : {5425u, 5426u}) {
    make_base(0);
    // The header still counts no messages, so the outcome depends on the size of the index file
    // alone. 5425 records take 65100 bytes, and one growth step of 192 makes 65292, below
    // INDEX_LIMIT; 5426 records make 65112 + 192 = 65304, above it.
    write_file(base + ".sqi", std::string(records * 12, '\x01'));
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    if (records == 5425) {
      EXPECT_EQ(lock_area(a), 0);
      EXPECT_EQ(a->locked, 1);
      EXPECT_EQ(unlock_area(a), 0);
    } else {
      EXPECT_EQ(lock_area(a), -1);
      EXPECT_EQ(msgbase_error, MB_NO_MEMORY);
      EXPECT_EQ(a->locked, 0);
    }
    ASSERT_EQ(close_area(a), 0);
  }
}

// A locked index that would outgrow its limit goes back to its file, and the
// area leaves the locked state by itself, lock and header released with it.
TEST_F(SquishBase, ALockedIndexThatOutgrowsItsLimitUnlocksItself) {
  make_base(1);
  const std::string record = read_file(base + ".sqi");
  std::string index;
  // Every record points at the same single frame, so index and frame chain disagree; the checks
  // below therefore read only messages added later.
  for (int i = 0; i < 5420; ++i) index += record;
  write_file(base + ".sqi", index);
  patch_u32(base + ".sqd", at::kCount, 5420);
  patch_u32(base + ".sqd", at::kHighest, 5420);
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(lock_area(a), 0);
  // The locked index starts at 65040 bytes. Twenty more records bring it to 65280, still under
  // INDEX_LIMIT, but another 192-byte growth step from 65232 would give 65424. Every post must
  // succeed even though the locked state ends along the way.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(post(a, "late " + std::to_string(i)), 0);
  EXPECT_EQ(a->locked, 0);
  EXPECT_EQ(a->message_count, 5440u);
  AreaHandle* b = open_base(base);  // another program gets in at once
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(post(b, "from b"), 0);
  ASSERT_EQ(close_area(b), 0);
  ASSERT_EQ(close_area(a), 0);
  const std::string data = read_file(base + ".sqd");
  EXPECT_EQ(u32_at(data, at::kCount), 5441u);
  EXPECT_EQ(read_file(base + ".sqi").size(), 5441u * 12);
  // Record 5441 starts at byte 5440 * 12, and its first four bytes are the frame offset. It must
  // equal the header's last frame, which ties b's message to the end of both files.
  EXPECT_EQ(u32_at(read_file(base + ".sqi"), 5440 * 12), u32_at(data, at::kLast));
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(text_of(a, 5421), "late 0");
  EXPECT_EQ(text_of(a, 5440), "late 19");
  EXPECT_EQ(text_of(a, 5441), "from b");
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishBase, ClosingWithAMessageOpenUpdatesTheHeaderAndKeepsTheArea) {
  make_base(2);
  patch_u32(base + ".sqd", at::kBaseName, 0x52454854);  // someone else's name
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  // The refusal comes with the header already updated, as the name in the file shows, and the
  // handle stays valid for the reads and the second close below.
  EXPECT_EQ(close_area(a), -1);
  EXPECT_EQ(msgbase_error, MB_MESSAGES_OPEN);
  EXPECT_EQ(read_file(base + ".sqd").substr(at::kBaseName, base.size()), base);
  EXPECT_EQ(text_of(a, 2), "m2");
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(SquishBase, AMissingIndexIsRebuiltFromTheChain) {
  make_base(3);
  // Rebuilding numbers the three messages 1 to 3, which alone would make the next id 4. The larger
  // stored 9 must win, so that an id once given out is not used again.
  patch_u32(base + ".sqd", at::kNextUid, 9);
  patch_u32(base + ".sqd", at::kHighWater, 2);
  ASSERT_EQ(platform::remove_file(base + ".sqi").code, 0);
  AreaHandle* a = open_area(base.c_str(), 2, AREA_TYPE_SQUISH);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->message_count, 3u);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(number_to_uid(a, 3), 3u);
  ASSERT_EQ(post(a, "m4"), 0);
  EXPECT_EQ(number_to_uid(a, 4), 9u);  // the header's next id was above the rebuilt ones
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(u32_at(read_file(base + ".sqd"), at::kHighWater), 0u);
  expect_clean();

  // A chain that cannot be walked is refused, and the base left as it was.
  const std::string data = read_file(base + ".sqd");
  ASSERT_EQ(platform::remove_file(base + ".sqi").code, 0);
  // Offset 5 lies inside the 256-byte header, where no frame can start, so the walk fails right
  // after the first message.
  patch_u32(base + ".sqd", u32_at(data, at::kFirst) + at::kNext, 5);
  EXPECT_EQ(open_area(base.c_str(), 2, AREA_TYPE_SQUISH), nullptr);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  // No partial index may remain, or a later open would find an index file and take it as it is.
  EXPECT_FALSE(testsupport::exists(base + ".sqi"));
}

TEST_F(SquishBase, AWriteThatCannotHaveTheLockChangesNothing) {
  make_base(2);
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  // Taken after opening, so that the comparison covers the refused post alone.
  const Files before = files_of(base);
  arm_fault({platform::faults::Kind::kLock, 1, ENOLCK});
  EXPECT_EQ(post(a, "refused"), -1);
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  platform::faults::disarm();
  const Files after = files_of(base);
  EXPECT_EQ(after.data, before.data);
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(a->message_count, 2u);
  // The same handle must work once the lock can be had, so the failure left no lasting state in
  // it.
  ASSERT_EQ(post(a, "m3"), 0);
  ASSERT_EQ(close_area(a), 0);
  expect_clean();
}

// Opened for reading, a base can be read whole, locked or not, and every
// operation that would change it is refused: nothing reaches the files, not
// even the header at close.
TEST_F(SquishBase, AReadOnlyOpenReadsAndChangesNothing) {
  make_base(2);
  const Files before = files_of(base);
  AreaHandle* a = open_area_for_reading(base.c_str(), AREA_TYPE_SQUISH);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"m1", "m2"}));
  // A read-only area takes a shared lock, and its reads may then go through the windows; the texts
  // must match those read straight from the files.
  ASSERT_EQ(lock_area(a), 0);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(post(a, "refused"), -1);
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  ASSERT_EQ(unlock_area(a), 0);
  // The unary plus turns each lambda into a plain function pointer. Without it the two have
  // different types and the list in the loop cannot be deduced.
  for (auto refused : {+[](AreaHandle* x) { return delete_message(x, 1); },
                       +[](AreaHandle* x) { return set_high_water(x, 1); }}) {
    // Cleared each time, since the refused post already left MB_WRITE_FAILED and a call that set
    // no error would otherwise pass.
    msgbase_error = MB_OK;
    EXPECT_EQ(refused(a), -1);
    EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  }
  ASSERT_EQ(close_area(a), 0);
  const Files after = files_of(base);
  EXPECT_EQ(after.data, before.data);
  EXPECT_EQ(after.index, before.index);
  EXPECT_EQ(open_area_for_reading(dir.file("none").c_str(), AREA_TYPE_SQUISH), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
}

}  // namespace
}  // namespace msgbase
