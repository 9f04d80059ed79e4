// Reuse of free room in a Squish base: neighbouring free frames merged and
// taken first fit, the free chain relinked around the room taken, and a free
// chain that cannot be followed passed over for an append that overwrites
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quiller/msgbase/msg_testkit.h"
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

// A frame header as stored, with no control string.
std::string frame_bytes(std::uint32_t next, std::uint32_t prev, std::uint32_t length,
                        std::uint32_t used, std::uint16_t type) {
  return Bytes(FRAME_HEADER_SIZE)
      .u32(0, FRAME_ID)
      .u32(at::kNext, next)
      .u32(at::kPrev, prev)
      .u32(at::kFrameLength, length)
      .u32(at::kMsgLength, used)
      .u16(at::kType, type)
      .b;
}

std::string index_bytes(std::uint32_t offset, std::uint32_t uid, const std::string& to) {
  return Bytes(12).u32(0, offset).u32(4, uid).u32(8, hash_name(to.c_str())).b;
}

// Where two files' bytes first differ, "same" when they do not: a failure
// names the place rather than printing both files.
std::string difference(const std::string& got, const std::string& want) {
  if (got == want) return "same";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return std::to_string(got.size()) + " bytes where " + std::to_string(want.size()) +
         " were due, first difference at " + std::to_string(i);
}

// The stored header of a message posted with testkit::post.
std::string stored_header() {
  std::uint8_t stored[MSG_HEADER_SIZE];
  encode_header(header_to("User"), stored);
  return std::string(reinterpret_cast<const char*>(stored), MSG_HEADER_SIZE);
}

class SquishFreeChain : public ::testing::Test {
 protected:
  // A new base (with a message limit when `limit` is not 0) holding the
  // texts, from which the messages of the given numbers are then deleted
  // one after the other; left closed.
  void build(const std::vector<std::string>& texts, const std::vector<std::uint32_t>& deletions,
             std::uint32_t limit = 0) {
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    if (limit != 0) {
      ASSERT_EQ(close_area(a), 0);
      patch_u32(base + ".sqd", at::kMax, limit);
      a = open_base(base);
      ASSERT_NE(a, nullptr);
    }
    for (const std::string& t : texts) ASSERT_EQ(post(a, t), 0);
    for (std::uint32_t n : deletions) ASSERT_EQ(delete_message(a, n), 0);
    ASSERT_EQ(close_area(a), 0);
  }
  // Posts one message into the closed base and gives the texts it then holds.
  std::vector<std::string> post_one(const std::string& text) {
    AreaHandle* a = open_base(base);
    if (a == nullptr) return {"<no base>"};
    const bool posted = post(a, text) == 0;
    std::vector<std::string> texts = all_texts(a);
    close_area(a);
    if (!posted) texts.push_back("<refused>");
    return texts;
  }
  void expect_clean() {
    CheckReport r = check_squish_base(base);
    EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
  }
  std::string data() { return read_file(base + ".sqd"); }
  std::string index() { return read_file(base + ".sqi"); }

  Layer layer;
  TempDir dir;
  std::string base = dir.file("mail");
};

// Frames freed in file order link each to the one before: the frame after
// a merged room links back into it, to the last frame it absorbed.
TEST_F(SquishFreeChain, FramesFreedSideBySideAreMergedAndTakenWithTheChainRelinked) {
  const std::string t20(20, 'x');
  const std::uint32_t keep = 1114;   // the message behind the three frames
  const std::uint32_t small = 1384;  // a free frame too small, ahead of them on the chain
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    std::vector<std::uint32_t> deletions;
    std::uint32_t chain_before;  // the room's predecessor on the free chain
  } cases[] = {
      {"three frames freed", {t20, t20, t20, "keep"}, {1, 1, 1}, 0},
      {"behind a smaller free frame", {t20, t20, t20, "keep", "s"}, {5, 1, 1, 1}, small},
  };
  const std::string text(300, 'n');  // needs 538 bytes: more than one frame, less than two
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.texts, c.deletions);
    const std::string before = data(), before_index = index();
    ASSERT_EQ(u32_at(before, at::kFirstFree), c.chain_before != 0 ? c.chain_before : 256u);
    ASSERT_EQ(u32_at(before, 828 + at::kPrev), 542u);
    ASSERT_EQ(u32_at(before, at::kFirst), keep);

    EXPECT_EQ(post_one(text), (std::vector<std::string>{"keep", text}));

    std::string want = before;
    want.replace(256, FRAME_HEADER_SIZE,
                 frame_bytes(0, keep, 258 + FRAME_HEADER_SIZE + 258, 538, 0));
    want.replace(256 + FRAME_HEADER_SIZE, MSG_HEADER_SIZE, stored_header());
    want.replace(256 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE, text.size(), text);
    put_u32(want, keep + at::kNext, 256);
    put_u32(want, 828 + at::kPrev, c.chain_before);  // 256 and 542 left the chain
    if (c.chain_before != 0) put_u32(want, c.chain_before + at::kNext, 828);
    const std::uint32_t uid = u32_at(before, at::kNextUid);
    put_u32(want, at::kCount, 2);
    put_u32(want, at::kHighest, 2);
    put_u32(want, at::kNextUid, uid + 1);
    put_u32(want, at::kLast, 256);
    put_u32(want, at::kFirstFree, c.chain_before != 0 ? c.chain_before : 828);
    put_u32(want, at::kLastFree, 828);
    EXPECT_EQ(difference(data(), want), "same");
    std::string want_index = before_index;
    want_index.replace(12, 12, index_bytes(256, uid, "User"));
    EXPECT_EQ(difference(index(), want_index), "same");
    expect_clean();
  }
}

// Posts into a base with a message limit: the purge of each post frees the
// oldest message's frame behind the frames freed before, so that a post can
// need two of them merged while a third follows.
TEST_F(SquishFreeChain, APurgedBaseTakesMergedFramesAtTheStartOfTheFile) {
  const std::uint32_t c = 988, d = 1283, e = 1578;
  build({std::string(100, 'a'), std::string(100, 'b'), std::string(29, 'c'), std::string(29, 'd'),
         std::string(500, 'e')},
        {}, 3);
  const std::string before = data(), before_index = index();
  ASSERT_EQ(before.size(), 2344u);
  ASSERT_EQ(u32_at(before_index, 24), e);
  ASSERT_EQ(u32_at(before, at::kFirstFree), 256u);
  ASSERT_EQ(u32_at(before, at::kLastFree), 622u);

  const std::string text(417, 'f');  // needs 655 bytes: the frames at 256 and 622 together
  EXPECT_EQ(post_one(text),
            (std::vector<std::string>{std::string(29, 'd'), std::string(500, 'e'), text}));

  std::string want = before;
  // The purge frees message c; the room taken leaves it alone on the chain.
  want.replace(c, FRAME_HEADER_SIZE,
               frame_bytes(0, 0, MSG_HEADER_SIZE + 29, MSG_HEADER_SIZE + 29, FRAME_FREE));
  put_u32(want, d + at::kPrev, 0);
  put_u32(want, e + at::kNext, 256);
  want.replace(256, FRAME_HEADER_SIZE, frame_bytes(0, e, 338 + FRAME_HEADER_SIZE + 338, 655, 0));
  want.replace(256 + FRAME_HEADER_SIZE, MSG_HEADER_SIZE, stored_header());
  want.replace(256 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE, text.size(), text);
  put_u32(want, at::kNextUid, 7);
  put_u32(want, at::kFirst, d);
  put_u32(want, at::kLast, 256);
  put_u32(want, at::kFirstFree, c);
  put_u32(want, at::kLastFree, c);
  EXPECT_EQ(difference(data(), want), "same");  // 2344 bytes: nothing appended
  EXPECT_EQ(difference(index(), before_index.substr(12) + index_bytes(256, 6, "User")), "same");
  expect_clean();
}

// Room the walk must refuse (its length reaches into a message) does not end
// the search: a frame further on the chain that has room is taken.
TEST_F(SquishFreeChain, RefusedRoomIsPassedOverForRoomFurtherOn) {
  const std::string m2 = "second message";
  const std::uint32_t f2 = 256 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + 100;
  const std::uint32_t f3 =
      f2 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + static_cast<std::uint32_t>(m2.size());
  build({std::string(100, 'a'), m2, std::string(300, 'c'), "four"}, {1, 2});
  ASSERT_EQ(u32_at(data(), 256 + at::kNext), f3);
  patch_u32(base + ".sqd", 256 + at::kFrameLength, MSG_HEADER_SIZE + 100 + FRAME_HEADER_SIZE + 10);
  const std::uint32_t end = u32_at(data(), at::kEnd);

  const std::string text(120, 'n');
  EXPECT_EQ(post_one(text), (std::vector<std::string>{m2, "four", text}));
  EXPECT_EQ(u32_at(index(), 2 * 12), f3);
  EXPECT_EQ(u32_at(data(), at::kEnd), end);
  EXPECT_EQ(u32_at(data(), at::kFirstFree), 256u);
  EXPECT_EQ(u32_at(data(), at::kLastFree), 256u);
  EXPECT_EQ(u32_at(data(), 256 + at::kNext), 0u);
}

// A free chain that cannot be followed is no reason to refuse a post: the
// message is appended at the end of data, which overwrites nothing. What an
// append would overwrite still refuses it, with nothing written.
TEST_F(SquishFreeChain, AFreeChainThatCannotBeReadIsPassedOverForAnAppend) {
  const std::string m1(100, '1'), m2 = "second message", m3 = "third message";
  const std::uint32_t f2 = 256 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + 100;
  const std::uint32_t f3 =
      f2 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + static_cast<std::uint32_t>(m2.size());
  const std::uint32_t end =
      f3 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + static_cast<std::uint32_t>(m3.size());
  const std::uint32_t inside_text = 256 + FRAME_HEADER_SIZE + MSG_HEADER_SIZE + 10;
  struct Patch {
    std::size_t at;
    std::uint32_t value;
  };
  struct Case {
    const char* what;
    std::uint32_t deleted;  // a message deleted first (0: none)
    std::vector<Patch> patches;
    std::size_t cut = 0;  // bytes cut off the data file's end
    bool refused;
  } cases[] = {
      {"head and tail past the file",
       0,
       {{at::kFirstFree, end + 4096}, {at::kLastFree, end + 4096}},
       0,
       false},
      {"tail past the file, head too small", 1, {{at::kLastFree, end + 4096}}, 0, false},
      {"head past the file, tail a free frame", 1, {{at::kFirstFree, end + 4096}}, 0, false},
      {"head and tail without a frame id",
       0,
       {{at::kFirstFree, inside_text}, {at::kLastFree, inside_text}},
       0,
       false},
      {"data file shorter than the end of data", 0, {}, 5, true},
      {"free frame reaching past the end of data", 3, {{f3 + at::kFrameLength, 1000}}, 0, true},
      {"last message reaching past the end of data", 0, {{f3 + at::kFrameLength, 1000}}, 0, true},
  };
  const std::string text(120, 'n');  // more than the free frame at 256 holds
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build({m1, m2, m3},
          c.deleted != 0 ? std::vector<std::uint32_t>{c.deleted} : std::vector<std::uint32_t>{});
    for (const Patch& p : c.patches) patch_u32(base + ".sqd", p.at, p.value);
    if (c.cut != 0) {
      const std::string d = data();
      testsupport::write_file(base + ".sqd", d.substr(0, d.size() - c.cut));
    }
    const Files before = files_of(base);

    AreaHandle* a = open_base(base);
    ASSERT_NE(a, nullptr);
    std::vector<std::string> texts = all_texts(a);
    const int posted = post(a, text);
    EXPECT_EQ(posted, c.refused ? -1 : 0);
    if (c.refused) {
      EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
    } else {
      texts.push_back(text);
    }
    EXPECT_EQ(all_texts(a), texts);
    ASSERT_EQ(close_area(a), 0);
    const Files after = files_of(base);
    if (c.refused) {
      EXPECT_EQ(difference(after.data, before.data), "same");
      EXPECT_EQ(difference(after.index, before.index), "same");
      continue;
    }
    // Appended behind the last message; the free chain is left as it was.
    const auto count = static_cast<std::uint32_t>(texts.size());
    const std::uint32_t used = MSG_HEADER_SIZE + static_cast<std::uint32_t>(text.size());
    std::string want = before.data;
    put_u32(want, f3 + at::kNext, end);
    put_u32(want, at::kCount, count);
    put_u32(want, at::kHighest, count);
    put_u32(want, at::kNextUid, u32_at(before.data, at::kNextUid) + 1);
    put_u32(want, at::kLast, end);
    put_u32(want, at::kEnd, end + FRAME_HEADER_SIZE + used);
    want += frame_bytes(0, f3, used, used, 0) + stored_header() + text;
    EXPECT_EQ(difference(after.data, want), "same");
    EXPECT_EQ(after.index.substr((count - 1) * 12, 12),
              index_bytes(end, u32_at(before.data, at::kNextUid), "User"));
  }
}

}  // namespace
}  // namespace msgbase
