// Reading Squish bases through the layer: stepping along the chain, opening
// by number, reading headers, control strings and text, and unique ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quiller/msgbase/msgbase.h"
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

}  // namespace
}  // namespace msgbase
