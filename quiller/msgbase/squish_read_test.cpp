// Reading Squish bases through the layer: stepping along the chain, opening
// by number, reading headers, control strings and text, and unique ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/read_window.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using namespace testkit;
using testsupport::read_file;
using testsupport::TempDir;

class SquishRead : public ::testing::Test {
 protected:
  // An open base holding messages "m1" ... "m<n>".
  AreaHandle* make(int n) {
    AreaHandle* a = create_base(base);
    if (a == nullptr) return nullptr;
    for (int i = 1; i <= n; ++i)
      if (post(a, "m" + std::to_string(i)) != 0) return nullptr;
    return a;
  }
  // Opens, reads and closes: the text, or "" when the open fails.
  static std::string step(AreaHandle* a, std::uint32_t how) {
    MsgHandle* m = open_message(a, OPEN_READ, how);
    if (m == nullptr) return "";
    char buf[64] = {};
    read_message(m, nullptr, 0, sizeof buf - 1, buf, 0, nullptr);
    close_message(m);
    return buf;
  }
  std::uint32_t frame_of(std::uint32_t number) {
    return u32_at(read_file(base + ".sqi"), (number - 1) * 12);
  }

  Layer layer;
  TempDir dir;
  std::string base = dir.file("mail");
};

TEST_F(SquishRead, NextWalksFromBeforeTheFirstMessageToPastTheLast) {
  AreaHandle* a = make(3);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(step(a, NUMBER_CURRENT), "");  // no current message yet
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  for (const char* want : {"m1", "m2", "m3"}) {
    EXPECT_EQ(step(a, NUMBER_NEXT), want);
    EXPECT_EQ(step(a, NUMBER_CURRENT), want);
  }
  EXPECT_EQ(a->current_number, 3u);
  EXPECT_EQ(step(a, NUMBER_NEXT), "");
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(step(a, NUMBER_PREVIOUS), "m2");
  EXPECT_EQ(a->current_number, 2u);
  EXPECT_EQ(step(a, 0), "");
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(step(a, 4), "");
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, PreviousFromTheFirstMessageGoesBackToTheStart) {
  AreaHandle* a = make(2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(step(a, 1), "m1");
  EXPECT_EQ(step(a, NUMBER_PREVIOUS), "");
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(a->current_number, 0u);
  EXPECT_EQ(step(a, NUMBER_NEXT), "m1");
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, TheNumberAfterTheCurrentOneFollowsTheChainNotTheIndex) {
  AreaHandle* a = make(6);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  patch_u32(base + ".sqi", 5 * 12, 12345);  // message 6's record now points nowhere
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(step(a, 6), "");  // through the index: refused
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  EXPECT_EQ(step(a, 5), "m5");
  EXPECT_EQ(step(a, 6), "m6");  // kind next: the chain
  EXPECT_EQ(step(a, 5), "m5");  // kind previous
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, ReadsDeliverControlAndTextFromAnOffset) {
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  const std::string control = "\x01MSGID: 1:2/3 cafe";
  const std::string text = "0123456789";
  ASSERT_EQ(post(a, text, control), 0);
  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text_length(m), 10u);
  EXPECT_EQ(control_length(m), control.size());

  char buf[32];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(read_message(m, nullptr, 4, 0, buf, 0, nullptr), 6u);  // count 0: all the rest
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(get_text_position(m), 10u);

  char ctl[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(read_message(m, nullptr, 7, 2, buf, sizeof ctl, ctl), 2u);
  EXPECT_EQ(std::string(buf, 3), "78#");
  EXPECT_STREQ(ctl, control.c_str());
  EXPECT_EQ(get_text_position(m), 9u);
  EXPECT_EQ(read_message(m, nullptr, 7, 0, nullptr, 5, ctl), 0u);  // control only, cut
  EXPECT_EQ(std::string(ctl, 5), control.substr(0, 5));
  EXPECT_EQ(read_message(m, nullptr, 20, 5, buf, 0, nullptr), 0u);  // past the end
  EXPECT_EQ(set_text_position(m, 3), 0);
  EXPECT_EQ(get_text_position(m), 3u);
  ASSERT_EQ(close_message(m), 0);

  // A message being created has nothing to read yet.
  m = open_message(a, OPEN_CREATE, 0);
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(read_message(m, nullptr, 0, 10, buf, 0, nullptr), 0u);
  EXPECT_EQ(buf[0], '#');
  ASSERT_EQ(close_message(m), 0);
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, HeaderTextsComeBackCutToTheirFieldsAndBlanked) {
  AreaHandle* a = create_base(base);
  ASSERT_NE(a, nullptr);
  MsgHeader h;
  std::memset(h.from, 'F', sizeof h.from);  // fills the field, no NUL
  std::strcpy(h.to, "Joe\x01User");
  std::strcpy(h.subject, "Re:\tnews");
  std::memset(h.fts_date, '9', sizeof h.fts_date);
  h.reply_to = 7;
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_EQ(write_message(m, 0, &h, "x", 1, 1, 0, nullptr), 0);
  ASSERT_EQ(close_message(m), 0);

  m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  MsgHeader got;
  EXPECT_EQ(read_message(m, &got, 0, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(std::string(got.from), std::string(35, 'F'));
  EXPECT_STREQ(got.to, "Joe User");
  EXPECT_STREQ(got.subject, "Re: news");
  EXPECT_EQ(std::string(got.fts_date), std::string(19, '9'));
  EXPECT_EQ(got.reply_to, 7u);
  ASSERT_EQ(close_message(m), 0);
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, UniqueIdsConvertToTheNearestNumberInEachMode) {
  AreaHandle* a = make(5);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(delete_message(a, 4), 0);  // ids now 1, 2, 3, 5
  EXPECT_EQ(number_to_uid(a, 4), 5u);
  EXPECT_EQ(number_to_uid(a, 5), 0u);
  EXPECT_EQ(number_to_uid(a, 0), 0u);
  EXPECT_EQ(uid_to_number(a, 4, UID_AT_OR_BELOW), 3u);
  EXPECT_EQ(uid_to_number(a, 4, UID_AT_OR_ABOVE), 4u);
  EXPECT_EQ(uid_to_number(a, 4, UID_EXACT), 0u);
  EXPECT_EQ(uid_to_number(a, 5, UID_EXACT), 4u);
  EXPECT_EQ(uid_to_number(a, 9, UID_AT_OR_BELOW), 4u);
  EXPECT_EQ(uid_to_number(a, 9, UID_AT_OR_ABOVE), 0u);
  EXPECT_EQ(uid_to_number(a, 0, UID_AT_OR_ABOVE), 0u);
  ASSERT_EQ(lock_area(a), 0);  // the same through the locked index
  EXPECT_EQ(uid_to_number(a, 4, UID_AT_OR_BELOW), 3u);
  ASSERT_EQ(unlock_area(a), 0);
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, TheHighWaterMarkOutlivesItsMessage) {
  AreaHandle* a = make(4);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(set_high_water(a, 3), 0);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_EQ(u32_at(read_file(base + ".sqd"), at::kHighWater), 3u);  // held as an id
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get_high_water(a), 3u);
  ASSERT_EQ(delete_message(a, 1), 0);
  EXPECT_EQ(get_high_water(a), 2u);  // the id moved down with its message
  ASSERT_EQ(delete_message(a, 2), 0);
  EXPECT_EQ(get_high_water(a), 1u);  // gone: the last message below it
  ASSERT_EQ(close_area(a), 0);
}

TEST_F(SquishRead, AChainThatLeadsBackToTheCurrentMessageIsReported) {
  AreaHandle* a = make(3);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  const std::uint32_t second = frame_of(2);
  patch_u32(base + ".sqd", second + at::kNext, second);
  a = open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(step(a, 2), "m2");
  EXPECT_EQ(step(a, NUMBER_NEXT), "");
  EXPECT_EQ(msgbase_error, MB_CHAIN_DAMAGED);
  EXPECT_EQ(step(a, NUMBER_CURRENT), "m2");
  ASSERT_EQ(close_area(a), 0);
}

// ---- a base locked for reading ---------------------------------------------

// Every message from the first along the chain, as areatool shows it: the
// number, unique id, subject, control string and text (read in the pieces
// one read delivers at most).
std::string walk(AreaHandle* a, std::uint32_t first = 1) {
  std::string out;
  for (MsgHandle* m = open_message(a, OPEN_READ, first); m != nullptr;
       m = open_message(a, OPEN_READ, NUMBER_NEXT)) {
    MsgHeader h;
    std::string control(control_length(m) + 1, '\0'), text(text_length(m), '\0');
    if (read_message(m, &h, 0, 0, nullptr, 0, nullptr) == ALL_ONES ||
        read_message(m, nullptr, 0, 0, nullptr, static_cast<std::uint32_t>(control.size()),
                     control.data()) == ALL_ONES)
      out += "<unreadable>";
    for (std::uint32_t at = 0; at < text.size();) {
      const std::uint32_t got = read_message(m, nullptr, at, 0xFFFF, text.data() + at, 0, nullptr);
      if (got == 0 || got == ALL_ONES) {
        out += "<cut>";
        break;
      }
      at += got;
    }
    out += std::to_string(a->current_number) + "/" + std::to_string(number_to_uid(a, a->current_number)) +
           " " + h.subject + "|" + control.c_str() + "|" + text + "\n";
    close_message(m);
  }
  return out;
}

AreaHandle* open_to_read(const std::string& base) {
  return open_area_for_reading(base.c_str(), AREA_TYPE_SQUISH);
}

// What a walk shows locked is what it shows unlocked, read by read, where
// frames lie across the end of the read-ahead piece and where a message is
// larger than the whole piece; the locked walk reads far less often.
TEST_F(SquishRead, ALockedWalkReadsTheSameAcrossAndBeyondTheWindow) {
  AreaHandle* w = create_base(base);
  ASSERT_NE(w, nullptr);
  const std::size_t window = ReadWindow::kDefaultSize;
  std::string want;
  std::vector<std::size_t> sizes = {window / 3, window / 3, window / 3, window + 4000, 10, 0};
  for (int i = 0; i < 60; ++i) sizes.push_back(97 + i * 13 % 700);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string text(sizes[i], '\0');
    for (std::size_t k = 0; k < text.size(); ++k) text[k] = static_cast<char>('a' + (k * 31 + i) % 26);
    const std::string control = "\x01MSGID: 1:2/3 " + std::to_string(i);
    ASSERT_EQ(post(w, text, control), 0);
    want += std::to_string(i + 1) + "/" + std::to_string(i + 1) + " Notice|" + control + "|" + text +
            "\n";
  }
  ASSERT_EQ(close_area(w), 0);

  AreaHandle* a = open_to_read(base);
  ASSERT_NE(a, nullptr);
  platform::faults::disarm();
  EXPECT_EQ(walk(a), want);
  const int unlocked = platform::faults::calls(platform::faults::Kind::kRead);
  ASSERT_EQ(lock_area(a), 0);
  platform::faults::disarm();
  EXPECT_EQ(walk(a), want);
  const int locked = platform::faults::calls(platform::faults::Kind::kRead);
  ASSERT_EQ(close_area(a), 0);
  EXPECT_GT(unlocked, 250);
  EXPECT_LE(locked, 20);
}

// Another program's changes between two locked walks are seen by the second:
// a frame changed in place, and a message added (the header is read again).
// While the base is locked for reading, a writer cannot get in.
TEST_F(SquishRead, ALockedWalkNeverShowsBytesFromBeforeTheLock) {
  AreaHandle* w = make(3);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(close_area(w), 0);
  AreaHandle* a = open_to_read(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(lock_area(a), 0);
  const std::string first = walk(a);
  EXPECT_EQ(first, "1/1 Notice||m1\n2/2 Notice||m2\n3/3 Notice||m3\n");

  ASSERT_TRUE(platform::faults::parse("lockwait:50"));
  w = open_base(base);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(post(w, "m4"), -1);  // kept out while the reader holds its lock
  ASSERT_EQ(unlock_area(a), 0);
  ASSERT_EQ(post(w, "m4"), 0);
  ASSERT_EQ(close_area(w), 0);
  platform::faults::disarm();
  {
    // Message 2's text in place, as another program might rewrite it.
    auto data = platform::File::open(base + ".sqd", platform::OpenMode::kReadWrite);
    ASSERT_TRUE(data.ok());
    const std::uint32_t text_at = frame_of(2) + 28 + MSG_HEADER_SIZE;
    ASSERT_TRUE(data->write_at(text_at, "M2", 2).ok());
  }
  ASSERT_EQ(lock_area(a), 0);
  EXPECT_EQ(a->message_count, 4u);
  EXPECT_EQ(walk(a), "1/1 Notice||m1\n2/2 Notice||M2\n3/3 Notice||m3\n4/4 Notice||m4\n");
  ASSERT_EQ(close_area(a), 0);
}

// The lock reads the header again: a walk from before the first message
// starts at the first message other programs have posted since the open.
TEST_F(SquishRead, ALockedWalkStartsAtTheFirstMessageAsTheLockFindsIt) {
  AreaHandle* w = make(0);
  ASSERT_NE(w, nullptr);
  AreaHandle* a = open_to_read(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(w, "m1"), 0);
  ASSERT_EQ(post(w, "m2"), 0);
  ASSERT_EQ(close_area(w), 0);
  ASSERT_EQ(lock_area(a), 0);
  EXPECT_EQ(a->message_count, 2u);
  EXPECT_EQ(walk(a, NUMBER_NEXT), "1/1 Notice||m1\n2/2 Notice||m2\n");
  ASSERT_EQ(close_area(a), 0);
}

}  // namespace
}  // namespace msgbase
