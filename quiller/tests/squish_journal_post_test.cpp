// End to end: a post killed at any call leaves a journal that the next post
// judges by the files: it keeps what a reader saw after the kill, and a
// journal another program's posts have overtaken is set aside, not played.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using namespace msgbase::testkit;
using testsupport::exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

constexpr int kKilled = 128 + 9;
constexpr std::size_t kLimit = 3;  // with skip count 1: a post first deletes message 2

class SquishJournalPost : public ::testing::Test {
 protected:
  void make(bool limited) {
    Layer layer;
    msgbase::AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (const char* t : {"m1\r", "m2\r", "m3\r"}) ASSERT_EQ(post(a, t), 0);
    ASSERT_EQ(msgbase::close_area(a), 0);
    std::remove((base + ".sqj").c_str());  // as a base no change of ours has touched
    if (limited) {
      patch_u32(base + ".sqd", at::kMax, kLimit);
      patch_u32(base + ".sqd", at::kSkip, 1);
    }
  }

#ifndef _WIN32
  // A post as uid 65534 (needs root and setpriv).
  testsupport::RunResult post_as_nobody(const std::string& token) {
    std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                          testsupport::program("quiller")};
    for (const std::string& a : args(token)) as_nobody.push_back(a);
    return testsupport::run("/usr/bin/setpriv", as_nobody, t.path());
  }
#endif

  std::vector<std::string> args(const std::string& token) {
    write_file(t.file(token + ".txt"), token + "\r\n");
    return {"-$", "-D" + base, "-S1:2/3", "-T",    "Sysop",
            "-F", "Poster",    "-J",      "Trial", "-C" + token + ".txt"};
  }

  // The first line of every message as a reader lists them (which changes nothing).
  std::vector<std::string> listed() {
    Layer layer;
    msgbase::AreaHandle* a = msgbase::open_area_for_reading(base.c_str(), msgbase::AREA_TYPE_SQUISH);
    if (a == nullptr) return {"<no base>"};
    std::vector<std::string> out;
    for (const std::string& text : all_texts(a)) out.push_back(text.substr(0, text.find('\r')));
    msgbase::close_area(a);
    return out;
  }

  static std::vector<std::string> after_post(std::vector<std::string> tokens, bool limited,
                                             const std::string& token) {
    while (limited && tokens.size() + 1 > kLimit) tokens.erase(tokens.begin() + 1);
    tokens.push_back(token);
    return tokens;
  }

  static bool mentions(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  static int warning_lines(const std::string& out) {
    int n = 0;
    for (std::size_t at = 0; (at = out.find("WARNING:", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  TempDir t;
  std::string base = t.file("mail");
};

TEST_F(SquishJournalPost, AKilledPostsJournalKeepsWhatReadersSawWhoeverPostsNext) {
  int journals = 0, set_aside = 0, complete_left = 0;
  for (bool limited : {false, true}) {
    for (const char* kind : {"write", "sync", "remove", "open", "rename"}) {
      for (int n = 1; n < 200; ++n) {
        SCOPED_TRACE(std::string(limited ? "purging post" : "plain post") + " killed at " + kind +
                     " " + std::to_string(n));
        make(limited);
        auto killed = quiller_with_fault(args("killed"), t.path(),
                                         std::string(kind) + ":" + std::to_string(n) + ":KILL");
        if (killed.exit_code != kKilled) {
          EXPECT_EQ(killed.exit_code, 0);
          break;
        }
        if (!journal_pending(base)) continue;
        ++journals;
        // A change complete on disk stays whatever is left of its journal;
        // any other is put back. Readers see a plain post's message only
        // once the header counts it, and then it must stay.
        const std::vector<std::string> before{"m1", "m2", "m3"};
        const bool complete = mentions(msgbase::check_squish_base(base).notes,
                                       "after its change was complete");
        complete_left += complete;
        const std::vector<std::string> kept =
            complete ? after_post(before, limited, "killed") : before;
        const std::vector<std::string> seen = listed();
        if (!limited) {
          EXPECT_EQ(seen, kept);
        }
        const std::string data = read_file(base + ".sqd"), index = read_file(base + ".sqi"),
                          journal = read_file(base + ".sqj");

        auto next = quiller(args("next"), t.path());
        EXPECT_EQ(next.exit_code, 0) << next.out;
        EXPECT_EQ(warning_lines(next.out), 0) << next.out;
        EXPECT_EQ(listed(), after_post(kept, limited, "next"));
        EXPECT_EQ(msgbase::check_squish_base(base).problems, std::vector<std::string>{});
        EXPECT_FALSE(journal_pending(base));
        if (limited) continue;  // a writer that knows no journal may not follow a half-done purge

        // Another program posts first without seeing the journal.
        write_file(base + ".sqd", data);
        write_file(base + ".sqi", index);
        std::vector<std::string> want = seen;
        for (const char* other : {"o1", "o2", "o3"}) {
          ASSERT_EQ(quiller(args(other), t.path()).exit_code, 0);
          want = after_post(want, limited, other);
        }
        write_file(base + ".sqj", journal);
        next = quiller(args("next"), t.path());
        EXPECT_EQ(next.exit_code, 0) << next.out;
        EXPECT_EQ(listed(), after_post(want, limited, "next"));
        const bool aside = exists(base + ".sqj.1.aside");
        set_aside += aside;
        EXPECT_EQ(warning_lines(next.out), aside ? 1 : 0) << next.out;
        if (aside) {
          EXPECT_NE(next.out.find(testsupport::shown_path(base + ".sqj.1.aside")), std::string::npos)
              << next.out;
        }
        const auto problems = msgbase::check_squish_base(base).problems;
        EXPECT_EQ(problems.size(), aside ? 1u : 0u) << ::testing::PrintToString(problems);
        std::filesystem::remove(base + ".sqj.1.aside");
        if (HasFailure()) return;
      }
    }
  }
  // Killed between the record and its writes, between them, and after them
  // with only the record left to mark finished.
  EXPECT_GE(journals, 6);
  EXPECT_GE(set_aside, 2);
  EXPECT_GE(complete_left, 2);
}

#ifndef _WIN32  // links to files are a POSIX board's
// A link in the journal's place (in another letter case) refuses the post
// with one ERROR line naming it and its owner; the file it names is untouched.
TEST_F(SquishJournalPost, ALinkInTheJournalsPlaceRefusesThePostInOneLine) {
  make(false);
  const std::string precious = t.file("precious.txt");
  write_file(precious, "keep me");
  std::filesystem::create_symlink(precious, t.file("MAIL.SQJ"));
  const std::string data = read_file(base + ".sqd");
  auto r = quiller(args("new"), t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.find("ERROR:"), r.out.rfind("ERROR:")) << r.out;
  EXPECT_NE(r.out.find("ERROR: the change journal is a symbolic link"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MAIL.SQJ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("owned by user"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(precious), "keep me");
  EXPECT_EQ(read_file(base + ".sqd"), data);
}

// A base whose files the poster may write in a directory where it may not
// create files: the post goes in without a journal, with one warning.
TEST_F(SquishJournalPost, ABaseInADirectoryThatTakesNoNewFileStillTakesPosts) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to post as a user without write access";
  make(false);
  // The serial record must be there already: it is no file a post may do without.
  write_file(base + ".ser", "00000001\r\n");
  std::filesystem::permissions(t.path(), std::filesystem::perms(0755));
  for (const char* ext : {".sqd", ".sqi", ".ser"})
    ASSERT_EQ(::chown((base + ext).c_str(), 65534, 65534), 0);
  auto r = post_as_nobody("new");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(warning_lines(r.out), 1) << r.out;
  EXPECT_NE(r.out.find("WARNING: the post is not protected against a kill"), std::string::npos)
      << r.out;
  EXPECT_EQ(listed(), (std::vector<std::string>{"m1", "m2", "m3", "new"}));
  EXPECT_EQ(msgbase::check_squish_base(base).problems, std::vector<std::string>{});
}

// Another user's journal that this user may not even read (a post once run
// as root, say): set aside with one warning, the post goes in.
TEST_F(SquishJournalPost, AnotherUsersUnreadableJournalIsSetAside) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to post as another user";
  make(false);
  std::filesystem::permissions(t.path(), std::filesystem::perms(0777));
  for (const char* ext : {".sqd", ".sqi"}) ASSERT_EQ(::chown((base + ext).c_str(), 65534, 65534), 0);
  write_file(base + ".sqj", "root's");
  std::filesystem::permissions(base + ".sqj", std::filesystem::perms(0600));
  auto r = post_as_nobody("new");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(warning_lines(r.out), 1) << r.out;
  EXPECT_NE(r.out.find("set aside as " + base + ".sqj.1.aside"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(base + ".sqj.1.aside"), "root's");
  EXPECT_EQ(listed(), (std::vector<std::string>{"m1", "m2", "m3", "new"}));
}
#endif

}  // namespace
}  // namespace quiller::test
