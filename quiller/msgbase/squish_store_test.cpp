// Storing messages in Squish bases through the layer: where frames go, what
// a write stores, purging, reuse of free room, replacing and deleting, and a
// base that stays whole when any write of a post fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_format.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using namespace testkit;
using testsupport::read_file;
using testsupport::TempDir;

constexpr std::uint32_t kFrameHeader = 28;
constexpr std::uint32_t kMsgHeader = 238;

class SquishStore : public ::testing::Test {
 protected:
  void TearDown() override { platform::faults::disarm(); }

  // A base holding messages with the given texts, left open.
  AreaHandle* make(const std::vector<std::string>& texts) {
    AreaHandle* a = create_base(base);
    if (a == nullptr) return nullptr;
    for (const std::string& t : texts)
      if (post(a, t) != 0) return nullptr;
    return a;
  }
  void expect_clean() {
    CheckReport r = check_squish_base(base);
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  }
  std::string data() { return read_file(base + ".sqd"); }
  std::string index() { return read_file(base + ".sqi"); }
  std::uint32_t header_field(std::size_t offset) { return u32_at(data(), offset); }
  std::uint32_t frame_field(std::uint32_t frame, std::size_t offset) {
    return u32_at(data(), frame + offset);
  }
  std::uint32_t record_field(std::uint32_t k, std::size_t offset) {
    return u32_at(index(), k * 12 + offset);
  }

  Layer layer;
  TempDir dir;
  std::string base = dir.file("mail");
};

TEST_F(SquishStore, TheFirstMessageLandsRightBehindTheBaseHeader) {
  AreaHandle* a = make({});
  ASSERT_NE(a, nullptr);
  const std::string control = "\x01MSGID: 1:2/3 1a2b3c4d\x01PID: X";
  const std::string text = "Hello there.\r";
  const std::uint32_t L = static_cast<std::uint32_t>(control.size());
  const std::uint32_t T = static_cast<std::uint32_t>(text.size());
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a->highest_number, 0u);  // nothing stored yet
  MsgHeader h = header_to("Joe User", ATTR_PRIVATE | ATTR_RECEIVED);
  msgbase_error = MB_NOT_FOUND;  // success leaves the word alone
  ASSERT_EQ(write_message(m, 0, &h, text.data(), T, T, L, control.c_str()), 0);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(a->highest_number, 1u);
  EXPECT_EQ(control_length(m), L);
  ASSERT_EQ(close_message(m), 0);
  ASSERT_EQ(close_area(a), 0);

  const std::string d = data();
  const std::uint32_t need = kMsgHeader + L + T;
  EXPECT_EQ(d.substr(256, 4), "\x53\x44\xAE\xAF");
  EXPECT_EQ(frame_field(256, at::kNext), 0u);
  EXPECT_EQ(frame_field(256, at::kPrev), 0u);
  EXPECT_EQ(frame_field(256, at::kFrameLength), need);
  EXPECT_EQ(frame_field(256, at::kMsgLength), need);
  EXPECT_EQ(frame_field(256, at::kCtlLength), L);
  EXPECT_EQ(u16_at(d, 256 + at::kType), 0);
  std::uint8_t stored[kMsgHeader];
  encode_header(h, stored);
  EXPECT_EQ(d.substr(256 + kFrameHeader, kMsgHeader),
            std::string(reinterpret_cast<char*>(stored), kMsgHeader));
  EXPECT_EQ(d.substr(256 + kFrameHeader + kMsgHeader), control + text);
  EXPECT_EQ(header_field(at::kFirst), 256u);
  EXPECT_EQ(header_field(at::kLast), 256u);
  EXPECT_EQ(header_field(at::kEnd), 256 + kFrameHeader + need);
  EXPECT_EQ(d.size(), 256 + kFrameHeader + need);
  EXPECT_EQ(header_field(at::kNextUid), 2u);
  EXPECT_EQ(header_field(at::kCount), 1u);
  EXPECT_EQ(header_field(at::kHighest), 1u);
  ASSERT_EQ(index().size(), 12u);
  EXPECT_EQ(record_field(0, 0), 256u);
  EXPECT_EQ(record_field(0, 4), 1u);
  EXPECT_EQ(record_field(0, 8), hash_name("Joe User") | HASH_RECEIVED);
}

TEST_F(SquishStore, ASecondMessageIsLinkedBehindTheFirst) {
  AreaHandle* a = make({"one", "two"});
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  const std::uint32_t second = 256 + kFrameHeader + kMsgHeader + 3;
  EXPECT_EQ(frame_field(256, at::kNext), second);
  EXPECT_EQ(frame_field(second, at::kPrev), 256u);
  EXPECT_EQ(frame_field(second, at::kNext), 0u);
  EXPECT_EQ(header_field(at::kLast), second);
  EXPECT_EQ(record_field(1, 0), second);
  EXPECT_EQ(record_field(1, 4), 2u);
  expect_clean();
}

TEST_F(SquishStore, ControlLengthAndDeclaredTotalBoundWhatIsStored) {
  const std::string control = "\x01MSGID: 2:250/12 00c0ffee";
  const std::uint32_t n = static_cast<std::uint32_t>(control.size());
  struct Case {
    std::uint32_t control_length, text_length, total;
    std::string stored_after_header;
  } cases[] = {
      {n, 5, 5, control + "Hello"},                              // the string without its NUL
      {n + 10, 5, 5, control + std::string(1, '\0') + "Hello"},  // ... or with it, no more
      {n, 5, 3, control + "Hel"},  // text beyond the declared total is dropped
  };
  for (const Case& c : cases) {
    AreaHandle* a = make({});
    ASSERT_NE(a, nullptr);
    MsgHandle* m = open_message(a, OPEN_CREATE, 0);
    MsgHeader h = header_to("User");
    ASSERT_EQ(
        write_message(m, 0, &h, "Hello", c.text_length, c.total, c.control_length, control.c_str()),
        0);
    ASSERT_EQ(close_message(m), 0);
    ASSERT_EQ(close_area(a), 0);
    EXPECT_EQ(data().substr(256 + kFrameHeader + kMsgHeader), c.stored_after_header);
    const auto stored_control = static_cast<std::uint32_t>(c.stored_after_header.size() - c.total);
    EXPECT_EQ(frame_field(256, at::kCtlLength), stored_control);
    EXPECT_EQ(frame_field(256, at::kMsgLength), kMsgHeader + stored_control + c.total);
  }
}

TEST_F(SquishStore, LaterWritesAppendAndCloseReachesTheDeclaredEnd) {
  AreaHandle* a = make({});
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  MsgHeader h = header_to("User");
  ASSERT_EQ(write_message(m, 0, &h, "first ", 6, 40, 0, nullptr), 0);
  ASSERT_EQ(write_message(m, 1, nullptr, "second", 6, 0, 0, nullptr), 0);
  const std::uint32_t end = 256 + kFrameHeader + kMsgHeader + 40;
  EXPECT_EQ(header_field(at::kEnd), end);
  EXPECT_EQ(data().size(), end) << "a writer stopped here must not leave the file short";
  ASSERT_EQ(close_message(m), 0);
  EXPECT_EQ(data().size(), end);
  EXPECT_EQ(data().back(), '\0');
  EXPECT_EQ(text_of(a, 1), "first second" + std::string(28, '\0'));
  ASSERT_EQ(close_area(a), 0);
  expect_clean();
}

TEST_F(SquishStore, PurgingKeepsTheSkippedMessagesAndDeletesTheNextOldest) {
  std::vector<std::string> texts;
  for (int i = 1; i <= 10; ++i) texts.push_back("m" + std::to_string(i));
  AreaHandle* a = make(texts);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  patch_u32(base + ".sqd", at::kMax, 10);
  patch_u32(base + ".sqd", at::kSkip, 2);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "new"), 0);
  EXPECT_EQ(a->message_count, 10u);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"m1", "m2", "m4", "m5", "m6", "m7", "m8", "m9",
                                                    "m10", "new"}));
  ASSERT_EQ(close_area(a), 0);
  expect_clean();
}

TEST_F(SquishStore, NeighbouringFreeFramesMergeWhenTogetherTheyHaveRoom) {
  AreaHandle* a = make({"one", std::string(50, 'b'), std::string(50, 'c'), "four"});
  ASSERT_NE(a, nullptr);
  const std::uint32_t second = 256 + kFrameHeader + kMsgHeader + 3;
  const std::uint32_t room = kMsgHeader + 50;
  ASSERT_EQ(delete_message(a, 2), 0);
  ASSERT_EQ(delete_message(a, 2), 0);  // the third, right behind it in the file
  const std::uint32_t end = header_field(at::kEnd);
  ASSERT_EQ(post(a, std::string(room - kMsgHeader + 10, 'x')), 0);  // too big for one
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(record_field(2, 0), second);
  EXPECT_EQ(frame_field(second, at::kFrameLength), room + kFrameHeader + room);
  EXPECT_EQ(frame_field(second, at::kMsgLength), room + 10);
  EXPECT_EQ(header_field(at::kFirstFree), 0u);
  EXPECT_EQ(header_field(at::kLastFree), 0u);
  EXPECT_EQ(header_field(at::kEnd), end);
  expect_clean();
}

TEST_F(SquishStore, FreeRoomIsTakenFirstFitAndWhole) {
  // Free chain: a small frame, then (not adjacent) a large one.
  AreaHandle* a = make({"s", "keep", std::string(300, 'L'), "keep too"});
  ASSERT_NE(a, nullptr);
  const std::uint32_t large = 256 + 2 * kFrameHeader + 2 * kMsgHeader + 1 + 4;
  ASSERT_EQ(delete_message(a, 1), 0);
  ASSERT_EQ(delete_message(a, 2), 0);
  const std::uint32_t end = header_field(at::kEnd);
  ASSERT_EQ(post(a, "twelve bytes"), 0);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(record_field(2, 0), large);
  EXPECT_EQ(frame_field(large, at::kFrameLength), kMsgHeader + 300);  // keeps its room
  EXPECT_EQ(frame_field(large, at::kMsgLength), kMsgHeader + 12);
  EXPECT_EQ(header_field(at::kFirstFree), 256u);
  EXPECT_EQ(header_field(at::kLastFree), 256u);
  EXPECT_EQ(header_field(at::kEnd), end);
  expect_clean();
}

TEST_F(SquishStore, ReplacingAMessageKeepsItsIdAndPlaceAndFreesTheOldFrame) {
  AreaHandle* a = make({"one", "two", "six"});
  ASSERT_NE(a, nullptr);
  const std::uint32_t f1 = 256, f2 = f1 + kFrameHeader + kMsgHeader + 3,
                      f3 = f2 + kFrameHeader + kMsgHeader + 3,
                      f4 = f3 + kFrameHeader + kMsgHeader + 3;
  ASSERT_EQ(post(a, "two, longer", {}, 2), 0);
  EXPECT_EQ(a->message_count, 3u);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"one", "two, longer", "six"}));
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(record_field(1, 0), f4);
  EXPECT_EQ(record_field(1, 4), 2u);
  EXPECT_EQ(header_field(at::kNextUid), 5u);
  EXPECT_EQ(frame_field(f1, at::kNext), f4);
  EXPECT_EQ(frame_field(f4, at::kPrev), f1);
  EXPECT_EQ(frame_field(f4, at::kNext), f3);
  EXPECT_EQ(frame_field(f3, at::kPrev), f4);
  EXPECT_EQ(header_field(at::kFirstFree), f2);
  EXPECT_EQ(u16_at(data(), f2 + at::kType), FRAME_FREE);
  expect_clean();
}

TEST_F(SquishStore, DeletingTheFirstOfThreeKeepsTheIndexLengthWithAZeroRecordLast) {
  AreaHandle* a = make({"one", "two", "six"});
  ASSERT_NE(a, nullptr);
  const std::string before = index();
  ASSERT_EQ(delete_message(a, 1), 0);
  EXPECT_EQ(a->message_count, 2u);
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"two", "six"}));
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(index(), before.substr(12) + std::string(12, '\0'));
  const std::uint32_t f2 = 256 + kFrameHeader + kMsgHeader + 3;
  EXPECT_EQ(header_field(at::kFirst), f2);
  EXPECT_EQ(frame_field(f2, at::kPrev), 0u);
  EXPECT_EQ(header_field(at::kFirstFree), 256u);
  EXPECT_EQ(header_field(at::kCount), 2u);
  EXPECT_EQ(header_field(at::kHighest), 2u);
  expect_clean();
}

// A zeroed next id (another tool's empty base) must not hand out id 0, which
// every reader takes for "no message".
TEST_F(SquishStore, AZeroNextIdGivesTheFirstMessageIdOne) {
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  patch_u32(base + ".sqd", at::kNextUid, 0);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "one"), 0);
  EXPECT_EQ(number_to_uid(a, 1), 1u);
  EXPECT_EQ(uid_to_number(a, 1, UID_EXACT), 1u);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(header_field(at::kNextUid), 2u);
  expect_clean();
}

// Ids grow along the index and the next id must stay above every one given
// out: with the last id as the next one, it would wrap to 0 behind the post
// and the following post would go out of order. Any post is refused then,
// with nothing written; the id before the last is still given out.
TEST_F(SquishStore, ANextIdThatCannotGrowTakesNoPost) {
  struct Case {
    const char* what;
    std::vector<std::string> texts;  // in the base before
    std::uint32_t next_uid;
    std::uint32_t limit;   // max_messages
    std::uint32_t number;  // asked at open: 0 adds, 1 replaces message 1
    int result;
  } cases[] = {
      {"a new message into an empty base", {}, 0xFFFFFFFFu, 0, 0, -1},
      {"a new message behind others", {"m1", "m2"}, 0xFFFFFFFFu, 0, 0, -1},
      {"a new message that would purge the oldest", {"m1", "m2"}, 0xFFFFFFFFu, 2, 0, -1},
      {"a replacement, which takes a new id too", {"m1"}, 0xFFFFFFFFu, 0, 1, -1},
      {"the id before the last", {"m1"}, 0xFFFFFFFEu, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AreaHandle* a = make(c.texts);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(close_area(a), 0);
    patch_u32(base + ".sqd", at::kNextUid, c.next_uid);
    patch_u32(base + ".sqd", at::kMax, c.limit);
    const Files before = files_of(base);
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(post(a, "new", {}, c.number), c.result);
    ASSERT_EQ(close_area(a), 0);
    if (c.result != 0) {
      EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
      EXPECT_EQ(files_of(base).data, before.data);
      EXPECT_EQ(files_of(base).index, before.index);
    } else {
      EXPECT_EQ(record_field(static_cast<std::uint32_t>(c.texts.size()), 4), c.next_uid);
      EXPECT_EQ(header_field(at::kNextUid), 0xFFFFFFFFu);
      expect_clean();
    }
  }
}

// An empty chain has no last frame to say where data ends: a frame header
// size wider than the base header (which another tool may write) must not
// make an empty base look damaged.
TEST_F(SquishStore, AnEmptyBaseWithAWideFrameHeaderTakesAPost) {
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  std::string d = data();
  d[at::kFrameSize] = static_cast<char>(300 & 0xFF);
  d[at::kFrameSize + 1] = static_cast<char>(300 >> 8);
  testsupport::write_file(base + ".sqd", d);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(post(a, "one"), 0);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(header_field(at::kCount), 1u);
  expect_clean();
}

// A poster killed while it relinked the free chain can leave a stale back
// link there; taking the frame behind it must not write through that link
// into a frame that holds a message.
TEST_F(SquishStore, AStaleFreeChainBackLinkSteersNoWrite) {
  AreaHandle* a = make({std::string(10, 'a'), "two", std::string(100, 'c'), "four", "five"});
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(delete_message(a, 1), 0);  // the small frame heads the free chain
  ASSERT_EQ(delete_message(a, 2), 0);  // the large one follows it
  ASSERT_EQ(close_area(a), 0);
  const std::uint32_t small = header_field(at::kFirstFree);
  const std::uint32_t large = frame_field(small, at::kNext);
  ASSERT_NE(large, 0u);
  patch_u32(base + ".sqd", large + at::kPrev, record_field(0, 0));  // at message "two"
  EXPECT_TRUE(check_squish_base(base).problems.empty());

  a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, std::string(50, 'n')), 0);  // fits the large frame only
  EXPECT_EQ(all_texts(a), (std::vector<std::string>{"two", "four", "five", std::string(50, 'n')}));
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(header_field(at::kFirstFree), small);
  EXPECT_EQ(header_field(at::kLastFree), small);
  EXPECT_EQ(frame_field(small, at::kNext), 0u);
  expect_clean();
}

// Damage in the header or in a free frame's length must never steer a new
// message onto a stored one: such room is refused.
TEST_F(SquishStore, RoomThatReachesOverAMessageIsRefused) {
  const std::string m1(100, '1'), m2 = "second message", m3 = "third message";
  const std::uint32_t f2 = 256 + kFrameHeader + kMsgHeader + 100;
  const std::uint32_t f3 = f2 + kFrameHeader + kMsgHeader + static_cast<std::uint32_t>(m2.size());
  const std::string larger(120, 'n');  // more than the free frame's own room
  struct Case {
    const char* what;
    bool free_first;          // message 1 deleted, its frame on the free chain
    std::uint32_t at, value;  // the damage
    bool refused;             // the post fails (else it is appended)
  } cases[] = {
      {"end of data inside the last message", false, at::kEnd, f3 + kFrameHeader + 10, true},
      {"free frame reaching into a message", true, 256 + at::kFrameLength,
       kMsgHeader + 100 + kFrameHeader + 10, false},
      {"free frame swallowing a whole message", true, 256 + at::kFrameLength,
       kMsgHeader + 100 + kFrameHeader + kMsgHeader + static_cast<std::uint32_t>(m2.size()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AreaHandle* a = make({m1, m2, m3});
    ASSERT_NE(a, nullptr);
    if (c.free_first) {
      ASSERT_EQ(delete_message(a, 1), 0);
    }
    ASSERT_EQ(close_area(a), 0);
    patch_u32(base + ".sqd", c.at, c.value);
    const std::uint32_t end = header_field(at::kEnd);
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    const std::vector<std::string> before = all_texts(a);
    const int posted = post(a, larger);
    EXPECT_EQ(posted, c.refused ? -1 : 0);
    if (c.refused) {
      EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
    }
    std::vector<std::string> want = before;
    if (!c.refused) want.push_back(larger);
    EXPECT_EQ(all_texts(a), want);
    if (!c.refused) {
      EXPECT_EQ(record_field(a->message_count - 1, 0), end) << "appended";
    }
    ASSERT_EQ(close_area(a), 0);
  }
}

// A data file that ends far before the end of data its header gives: the
// check calls it damage and a post is refused.
TEST_F(SquishStore, AFileShortOfTheEndOfDataTakesNoPost) {
  std::string d(335, '\0');
  put_u32(d, 0, 256);
  put_u32(d, at::kEnd, 0xFFFF0000u);
  d[at::kFrameSize] = d[at::kFrameSize + 1] = '\xFF';
  testsupport::write_file(base + ".sqd", d);
  testsupport::write_file(base + ".sqi", "");
  CheckReport r = check_squish_base(base);
  EXPECT_FALSE(r.problems.empty());
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(post(a, "text"), -1);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(read_file(base + ".sqi"), "");
  EXPECT_EQ(data().size(), 335u);
}

// A count that cannot grow would wrap to 0 and hide every message: a new
// message is refused, whichever way it comes, with nothing written.
TEST_F(SquishStore, ACountThatCannotGrowTakesNoNewMessage) {
  struct Case {
    const char* what;
    std::uint32_t limit;   // max_messages
    std::uint32_t number;  // asked at open; 5 has no record, so it is added
  } cases[] = {
      {"a new message", 0, 0},
      {"a new message under a limit", 10, 0},
      {"a replacement of a message the index lacks", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AreaHandle* a = make({"m1", "m2"});
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(close_area(a), 0);
    patch_u32(base + ".sqd", at::kCount, 0xFFFFFFFFu);
    patch_u32(base + ".sqd", at::kMax, c.limit);
    const Files before = files_of(base);
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(post(a, "refused", {}, c.number), -1);
    EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
    EXPECT_EQ(a->message_count, 0xFFFFFFFFu);
    ASSERT_EQ(close_area(a), 0);
    EXPECT_EQ(files_of(base).data, before.data);
    EXPECT_EQ(files_of(base).index, before.index);
  }
}

TEST_F(SquishStore, WritesWithoutAFrameToWriteToAreRefused) {
  AreaHandle* a = make({"one"});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(open_message(a, OPEN_CREATE, 2), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  const Files before = files_of(base);
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(write_message(m, 1, nullptr, "more", 4, 4, 0, nullptr), -1);  // append to nothing
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  EXPECT_EQ(write_message(m, 0, nullptr, "text", 4, 4, 0, nullptr), -1);  // no header
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  ASSERT_EQ(close_message(m), 0);
  EXPECT_EQ(files_of(base).data, before.data);
  EXPECT_EQ(files_of(base).index, before.index);
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishStore, AnOpenedMessageIsRewrittenInPlaceWithinItsRoom) {
  AreaHandle* a = make({"hello world", "two"});
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ_WRITE, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(write_message(m, 0, nullptr, "twelve bytes", 12, 12, 0, nullptr), -1);
  EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
  MsgHeader h = header_to("Someone Else", ATTR_RECEIVED);
  ASSERT_EQ(write_message(m, 0, &h, "HELLO", 5, 5, 0, nullptr), 0);
  EXPECT_EQ(text_length(m), 5u);
  ASSERT_EQ(close_message(m), 0);
  EXPECT_EQ(text_of(a, 1), "HELLO");
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(record_field(0, 8), hash_name("Someone Else") | HASH_RECEIVED);
  EXPECT_EQ(frame_field(256, at::kFrameLength), kMsgHeader + 11);
  expect_clean();
}

// ---- a base stays whole when a write of a post fails ----------------------

struct Scenario {
  const char* name;
  std::vector<std::string> texts;  // the base before
  std::function<void(AreaHandle*)> prepare;
  std::function<int(AreaHandle*)> post;
  std::vector<std::string> after;  // the base after a post that succeeds
};

std::vector<Scenario> scenarios() {
  auto posts = [](std::string text, std::uint32_t number = 0) {
    return [=](AreaHandle* a) { return testkit::post(a, text, "\x01PID: test", number); };
  };
  auto nothing = [](AreaHandle*) {};
  return {
      {"appended", {"m1", "m2", "m3"}, nothing, posts("m4"), {"m1", "m2", "m3", "m4"}},
      {"merged free frames",
       {"m1", std::string(40, 'b'), std::string(40, 'c'), "m4"},
       [](AreaHandle* a) {
         delete_message(a, 2);
         delete_message(a, 2);
       },
       posts(std::string(70, 'x')),
       {"m1", "m4", std::string(70, 'x')}},
      {"replaced", {"m1", "m2", "m3"}, nothing, posts("new two", 2), {"m1", "new two", "m3"}},
      {"purged",
       {"m1", "m2", "m3", "m4"},
       [](AreaHandle*) {},
       posts("m5"),
       {"m1", "m3", "m4", "m5"}},
  };
}

class SquishWriteFaults : public SquishStore {
 protected:
  // Builds the scenario's base afresh, closed, and gives its texts.
  std::vector<std::string> build(const Scenario& s) {
    AreaHandle* a = make(s.texts);
    if (a == nullptr) return {};
    s.prepare(a);
    std::vector<std::string> texts = all_texts(a);
    close_area(a);
    if (std::string(s.name) == "purged") {
      patch_u32(base + ".sqd", at::kMax, 4);
      patch_u32(base + ".sqd", at::kSkip, 1);
    }
    return texts;
  }
};

TEST_F(SquishWriteFaults, EveryFailedWriteLeavesTheBaseAsItWas) {
  for (const Scenario& s : scenarios()) {
    for (bool short_write : {false, true}) {
      bool posted = false;
      int failed = 0;
      for (int n = 1; n < 200 && !posted; ++n) {
        SCOPED_TRACE(std::string(s.name) + (short_write ? " short write " : " failed write ") +
                     std::to_string(n));
        const std::vector<std::string> before = build(s);
        ASSERT_FALSE(before.empty());
        AreaHandle* a = open_base(base);
        ASSERT_NE(a, nullptr);
        arm_fault(
            {platform::faults::Kind::kWrite, n, short_write ? 0 : ENOSPC, short_write, false});
        posted = s.post(a) == 0;
        platform::faults::disarm();
        if (!posted) {
          EXPECT_NE(msgbase_error, MB_OK);
          ++failed;
        }
        ASSERT_EQ(close_area(a), 0);
        expect_clean();
        a = open_base(base);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(all_texts(a), posted ? s.after : before);
        ASSERT_EQ(close_area(a), 0);
      }
      EXPECT_TRUE(posted) << s.name;
      // A post writes at least the journal's record, its frame with the
      // text, the index record, the link and the header: each of them
      // failed once.
      EXPECT_GE(failed, 5) << s.name;
    }
  }
}

// When the disk refuses every write from some point on, nothing can be put
// back; the order of the writes alone must keep every earlier message.
TEST_F(SquishWriteFaults, ADiskThatStopsTakingWritesLosesNoEarlierMessage) {
  const Scenario s = scenarios().front();
  bool posted = false;
  for (int n = 1; n < 100 && !posted; ++n) {
    SCOPED_TRACE("writes refused from " + std::to_string(n));
    const std::vector<std::string> before = build(s);
    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    arm_fault({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
    posted = s.post(a) == 0;
    platform::faults::disarm();
    ASSERT_EQ(close_area(a), 0);
    expect_clean();
    a = open_base(base);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(all_texts(a), posted ? s.after : before);
    ASSERT_EQ(post(a, "after"), 0);  // and the next post goes in cleanly
    ASSERT_EQ(close_area(a), 0);
    expect_clean();
  }
  EXPECT_TRUE(posted);
}

// A disk that refuses every write from some point on can stop a post after
// the old last message links on to the new frame but before the header
// counts it; nothing can be put back then. The journal puts it back later,
// but a base left so by a writer that kept none still holds that link:
// readers must not step into that frame, and what comes next must leave the
// base whole.
class SquishStrayLink : public SquishStore {
 protected:
  // Builds a base holding `texts` and posts into it on such a disk, from
  // the first write on, then the second, ..., until a post leaves that link.
  bool build(const std::vector<std::string>& texts) {
    for (int n = 1; n < 100; ++n) {
      AreaHandle* a = make(texts);
      if (a == nullptr || close_area(a) != 0 || (a = open_base(base)) == nullptr) return false;
      arm_fault({platform::faults::Kind::kWrite, n, ENOSPC, false, true});
      const bool posted = post(a, "lost") == 0;
      platform::faults::disarm();
      std::remove((base + ".sqj").c_str());
      if (close_area(a) != 0 || posted) return false;
      if (frame_field(header_field(at::kLast), at::kNext) != 0) return true;
    }
    return false;
  }

  // The texts a walk with NUMBER_NEXT from before the first message delivers.
  static std::vector<std::string> walk(AreaHandle* a) {
    std::vector<std::string> texts;
    while (texts.size() < 10) {
      MsgHandle* m = open_message(a, OPEN_READ, NUMBER_NEXT);
      if (m == nullptr) break;
      std::string text(text_length(m), '\0');
      text.resize(read_message(m, nullptr, 0, 0, text.data(), 0, nullptr));
      close_message(m);
      texts.push_back(text);
    }
    return texts;
  }
};

TEST_F(SquishStrayLink, ReadersStopAtTheLastCountedMessageAndWhatFollowsMendsTheLink) {
  struct FollowUp {
    const char* what;
    std::function<int(AreaHandle*)> act;
    std::function<std::vector<std::string>(std::vector<std::string>)> after;
  } follow_ups[] = {
      {"nothing", [](AreaHandle*) { return 0; }, [](auto t) { return t; }},
      {"deleting the last message",
       [](AreaHandle* a) { return delete_message(a, a->message_count); },
       [](auto t) {
         t.pop_back();
         return t;
       }},
      {"a new post", [](AreaHandle* a) { return post(a, "new"); },
       [](auto t) {
         t.push_back("new");
         return t;
       }},
      {"replacing the last message",
       [](AreaHandle* a) { return post(a, "new last", {}, a->message_count); },
       [](auto t) {
         t.back() = "new last";
         return t;
       }},
  };
  const std::vector<std::string> bases[] = {{"m1"}, {"m1", "m2", "m3"}};
  for (const std::vector<std::string>& texts : bases) {
    for (const FollowUp& f : follow_ups) {
      SCOPED_TRACE(std::to_string(texts.size()) + " messages, then " + f.what);
      ASSERT_TRUE(build(texts));
      const std::uint32_t old_last = header_field(at::kLast);
      const std::uint32_t stray = frame_field(old_last, at::kNext);
      const std::uint32_t end = header_field(at::kEnd);
      EXPECT_GE(stray, end);

      AreaHandle* a = open_base(base);
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(f.act(a), 0);
      ASSERT_EQ(close_area(a), 0);
      expect_clean();
      const std::uint32_t last = header_field(at::kLast);
      if (std::string(f.what) != "nothing" && last != 0) {
        EXPECT_EQ(frame_field(last, at::kNext), 0u) << "the last message links on";
      }
      if (std::string(f.what) == "a new post") {
        EXPECT_EQ(last, end) << "the unfinished frame's room is taken again";
        EXPECT_EQ(frame_field(last, at::kPrev), old_last);
        EXPECT_EQ(frame_field(old_last, at::kNext), last);
      }
      if (std::string(f.what) == "deleting the last message" && texts.size() == 1) {
        EXPECT_EQ(header_field(at::kFirst), 0u);
        EXPECT_EQ(header_field(at::kLast), 0u);
      }

      a = open_base(base);
      ASSERT_NE(a, nullptr);
      const std::vector<std::string> want = f.after(texts);
      EXPECT_EQ(walk(a), want);
      EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
      EXPECT_EQ(a->current_number, want.size());
      // The number after the last one goes through the position too.
      EXPECT_EQ(open_message(a, OPEN_READ, a->current_number + 1), nullptr);
      EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
      EXPECT_EQ(post(a, "after"), 0);
      ASSERT_EQ(close_area(a), 0);
      expect_clean();
    }
  }
}

// A reader at the last message steps on to a message posted meanwhile, even
// one placed in free room rather than where the unfinished frame lies.
TEST_F(SquishStrayLink, APositionAtTheLastMessageStepsOnToTheNextPost) {
  ASSERT_TRUE(build({"m1", "m2", "m3"}));
  AreaHandle* a = open_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(delete_message(a, 1), 0);  // room for a short message
  MsgHandle* m = open_message(a, OPEN_READ, 2);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(close_message(m), 0);
  ASSERT_EQ(post(a, "xy"), 0);
  ASSERT_EQ(record_field(2, 0), 256u) << "the post took the free room";
  EXPECT_EQ(walk(a), std::vector<std::string>{"xy"});
  EXPECT_EQ(a->current_number, 3u);
  ASSERT_EQ(close_area(a), 0);
  expect_clean();
}

}  // namespace
}  // namespace msgbase
