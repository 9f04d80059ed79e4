// End to end: posts into a Squish base with a message limit, posts killed at
// any call of theirs, and a post that waits for another program's lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using namespace msgbase::testkit;
using testsupport::exists;
using testsupport::TempDir;
using testsupport::write_file;

constexpr int kKilled = 128 + 9;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
const std::string kWaitLine = "Waiting for another program to release the message base...\n";

class SquishPost : public ::testing::Test {
 protected:
  // Messages m1 m2 m3; with a limit of 3 and skip count 1 every post first
  // deletes message 2.
  void make(bool limited) {
    Layer layer;
    msgbase::AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (const char* t : {"m1\r", "m2\r", "m3\r"}) ASSERT_EQ(post(a, t), 0);
    ASSERT_EQ(msgbase::close_area(a), 0);
    if (limited) {
      patch_u32(base + ".sqd", at::kMax, 3);
      patch_u32(base + ".sqd", at::kSkip, 1);
    }
  }

  std::vector<std::string> args(const std::string& token) {
    write_file(t.file(token + ".txt"), token + "\r\n");
    return {"-$", "-D" + base, "-S1:2/3", "-T",    "Sysop",
            "-F", "Poster",    "-J",      "Trial", "-C" + token + ".txt"};
  }

  // The first line of every message, in number order.
  std::vector<std::string> tokens() {
    Layer layer;
    msgbase::AreaHandle* a = open_base(base);
    if (a == nullptr) return {"<no base>"};
    std::vector<std::string> out;
    for (const std::string& text : all_texts(a)) out.push_back(text.substr(0, text.find('\r')));
    msgbase::close_area(a);
    return out;
  }

  std::vector<std::string> problems() { return msgbase::check_squish_base(base).problems; }

  TempDir t;
  std::string base = t.file("mail");
};

TEST_F(SquishPost, TheResultLineNamesTheStoredMessage) {
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "a purging post" : "a plain post");
    make(limited);
    auto r = quiller(args("new"), t.path());
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> want = limited
                                              ? std::vector<std::string>{"m1", "m3", "new"}
                                              : std::vector<std::string>{"m1", "m2", "m3", "new"};
    EXPECT_EQ(tokens(), want);
    EXPECT_EQ(r.out, upper(base) + " => " + std::to_string(want.size()) + "\n");
  }
}

// Killed at the Nth call of each kind that changes or prepares a change of
// the base, for N = 1, 2, ... until the post runs through: the messages the
// post was not deleting stay, and the next post works and leaves the base
// sound.
TEST_F(SquishPost, APurgingPostKilledAnywhereLosesNothingAndTheNextPostWorks) {
  int kills = 0;
  for (const char* kind : {"write", "open", "seek", "sync", "remove"}) {
    for (int n = 1; n < 400; ++n) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
      make(true);
      auto killed = quiller_with_fault(args("killed"), t.path(),
                                       std::string(kind) + ":" + std::to_string(n) + ":KILL");
      if (killed.exit_code != kKilled) {
        EXPECT_EQ(killed.exit_code, 0);
        EXPECT_EQ(tokens(), (std::vector<std::string>{"m1", "m3", "killed"}));
        break;
      }
      ++kills;
      auto next = quiller(args("next"), t.path());
      EXPECT_EQ(next.exit_code, 0);
      EXPECT_EQ(next.out, upper(base) + " => 3\n");
      const std::vector<std::string> now = tokens();
      // Either the killed post was put back (and message 2 goes now) or it
      // was complete (and message 3 goes now).
      EXPECT_TRUE(now == (std::vector<std::string>{"m1", "m3", "next"}) ||
                  now == (std::vector<std::string>{"m1", "killed", "next"}))
          << ::testing::PrintToString(now);
      EXPECT_EQ(problems(), std::vector<std::string>{});
      EXPECT_FALSE(journal_pending(base));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(kills, 20);
}

TEST_F(SquishPost, AWaitForTheLockIsToldOnceAndEndsWithinTheLimit) {
  make(false);
  const std::string before = testsupport::read_file(base + ".sqd");
  auto holder = platform::File::open(base + ".sqd", platform::OpenMode::kReadWrite);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE(holder->lock(0, 1).ok());
  // The test build waits 300 ms in all where the poster waits 60 seconds.
  // The area whose header could not be written at close stays open until
  // the program ends (so that a caller could try again): no leak to report.
  auto r =
      testsupport::run(testsupport::test_program("quiller"), args("late"), t.path(),
                       {{"PLATFORM_FAULTS", "lockwait:300"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  // The lock is first asked for the MSGID serial, which the base's lock
  // keeps; without it the post is refused before anything is stored.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\a\aERROR: cannot record the MSGID serial - " +
                       testsupport::shown_path(base + ".ser") + "\n");
  EXPECT_EQ(r.err, kBanner + kWaitLine);
  EXPECT_EQ(testsupport::read_file(base + ".sqd"), before);
  ASSERT_TRUE(holder->unlock(0, 1).ok());
  r = quiller(args("free"), t.path());
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(tokens(), (std::vector<std::string>{"m1", "m2", "m3", "free"}));
}

}  // namespace
}  // namespace quiller::test
