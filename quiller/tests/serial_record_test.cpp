// End to end: the record of the last MSGID serial beside an area. A post
// that cannot keep it is refused rather than risk a MSGID given twice, and a
// post refused before it stores anything leaves no record behind.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_testkit.h"
#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// One area of either kind in a scratch directory, with what a post needs.
struct Area {
  explicit Area(bool squish) : squish(squish) {
    write_file(t.file("msg.txt"), "Hello\r\n");
    if (squish) {
      msgbase::testkit::Layer layer;
      msgbase::AreaHandle* a = msgbase::testkit::create_base(base());
      if (a != nullptr) msgbase::close_area(a);
    } else {
      std::filesystem::create_directories(t.file("net"));
    }
  }

  std::string base() const { return t.file("mail"); }
  std::string record() const { return squish ? t.file("mail.ser") : t.file("net/msgid.ser"); }
  std::vector<std::string> args() const {
    if (squish) return {"-$", "-D" + base(), "-S1:2/3", "-Cmsg.txt"};
    return {"-Dnet", "-S1:2/3", "-Cmsg.txt"};
  }
  // What the area holds, the record aside, byte for byte.
  std::string stored() const {
    if (squish) return read_file(base() + ".sqd") + "|" + read_file(base() + ".sqi");
    std::string names;
    for (const std::string& name : testsupport::list_dir(t.file("net")))
      if (name != "msgid.ser") names += name + " " + read_file(t.file("net/" + name)) + "|";
    return names;
  }
  // How many messages a reader of the area lists.
  std::uint32_t listed() const {
    msgbase::testkit::Layer layer;
    msgbase::AreaHandle* a = squish ? msgbase::testkit::open_base(base())
                                    : msgbase::open_area(t.file("net").c_str(), 0,
                                                         msgbase::AREA_TYPE_MSG);
    if (a == nullptr) return 0;
    const std::uint32_t count = a->message_count;
    msgbase::close_area(a);
    return count;
  }
  std::string refusal() const {
    const std::string shown = squish ? testsupport::shown_path(record())
                                     : testsupport::shown_path("net/msgid.ser");
    return "\a\aERROR: cannot record the MSGID serial - " + shown + "\n";
  }

  TempDir t;
  bool squish;
};

struct Unusable {
  const char* what;
  std::function<void(const Area&)> make;
};

std::vector<Unusable> unusable_records() {
  std::vector<Unusable> cases = {
      {"a directory", [](const Area& a) { std::filesystem::create_directory(a.record()); }},
      {"a file with a second name",
       [](const Area& a) {
         write_file(a.t.file("elsewhere"), "5f000000\r\n");
         std::filesystem::create_hard_link(a.t.file("elsewhere"), a.record());
       }},
  };
#ifndef _WIN32  // symbolic links to files are a POSIX board's
  cases.push_back({"a link to a file", [](const Area& a) {
                     write_file(a.t.file("elsewhere"), "5f000000\r\n");
                     std::filesystem::create_symlink(a.t.file("elsewhere"), a.record());
                   }});
  cases.push_back({"a link to nothing", [](const Area& a) {
                     std::filesystem::create_symlink(a.t.file("elsewhere"), a.record());
                   }});
#endif
  return cases;
}

// Six posts, as hangstat's warnings of one run may be: every one is refused,
// none is stored, and what stands in the record's place is left alone.
TEST(SerialRecord, AnUnusableRecordRefusesEveryPost) {
  for (bool squish : {false, true}) {
    for (const Unusable& u : unusable_records()) {
      SCOPED_TRACE(std::string(squish ? "Squish, " : "*.MSG, ") + u.what);
      Area a(squish);
      u.make(a);
      const std::string before = a.stored();
      const std::string elsewhere = read_file(a.t.file("elsewhere"));
      for (int post = 0; post < 6; ++post) {
        auto r = quiller(a.args(), a.t.path());
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, a.refusal());
      }
      EXPECT_EQ(a.stored(), before);
      EXPECT_EQ(read_file(a.t.file("elsewhere")), elsewhere);
      EXPECT_EQ(testsupport::exists(a.t.file("elsewhere")), !elsewhere.empty());
    }
  }
}

// A host call of the serial's step failing: the post is refused and stores
// nothing. The first write and the first commit of a post are the serial's,
// before anything is stored, and so is the giving away of a record that root
// makes.
TEST(SerialRecord, ARecordThatCannotBeWrittenRefusesThePost) {
  std::vector<std::string> plans = {"write:1:EIO", "write:1:short", "truncate:1:EIO",
                                    "sync:1:EIO"};
  const platform::Owner me = platform::running_user();
  if (me.known && me.user == 0) plans.push_back("chown:1:EPERM");
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish" : "*.MSG");
    for (const std::string& plan : plans) {
      SCOPED_TRACE(plan);
      Area a(squish);
      const std::string before = a.stored();
      auto r = quiller_with_fault(a.args(), a.t.path(), plan);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, a.refusal());
      EXPECT_EQ(a.stored(), before);
    }
    // Every open of a post failing in turn until one runs through: a post
    // that is not listed is never reported as posted, and one of them is
    // refused for its serial.
    Area a(squish);
    int refusals = 0, n = 1;
    for (;; ++n) {
      SCOPED_TRACE("open " + std::to_string(n));
      auto r = quiller_with_fault(a.args(), a.t.path(), "open:" + std::to_string(n) + ":EACCES");
      if (r.exit_code == 0) break;
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(a.listed(), 0u) << r.out;
      if (r.out == a.refusal()) ++refusals;
      ASSERT_LT(n, 50) << r.out;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(a.listed(), 1u);
  }
}

#ifndef _WIN32
// The board's user, when the tests run as root and can post as another user.
constexpr unsigned kBoardUser = 65534;

bool can_post_as_board_user() {
  return ::geteuid() == 0 && testsupport::exists("/usr/bin/setpriv");
}

testsupport::RunResult quiller_as_board_user(const std::vector<std::string>& args,
                                             const std::string& cwd) {
  std::vector<std::string> line = {"--reuid=" + std::to_string(kBoardUser),
                                   "--regid=" + std::to_string(kBoardUser), "--clear-groups",
                                   testsupport::program("quiller")};
  line.insert(line.end(), args.begin(), args.end());
  return testsupport::run("/usr/bin/setpriv", line, cwd);
}

// The area and everything in it given to the board's user.
void give_to_board_user(const Area& a) {
  for (const std::string& path : {a.t.path(), a.t.file("msg.txt"), a.base() + ".sqd",
                                  a.base() + ".sqi", a.t.file("net")})
    if (testsupport::exists(path)) {
      ASSERT_EQ(::chown(path.c_str(), kBoardUser, kBoardUser), 0);
    }
}

// A record the board's user may not write (left by one run as root, say):
// every post of the board's user is refused; as root a read-only record
// shows it, since root writes any file.
TEST(SerialRecord, ARecordTheBoardsUserMayNotWriteRefusesEveryPost) {
  const bool as_root = can_post_as_board_user();
  if (::geteuid() == 0 && !as_root) GTEST_SKIP() << "no way to post as another user";
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish" : "*.MSG");
    Area a(squish);
    write_file(a.record(), "5f000000\r\n");
    if (as_root)
      give_to_board_user(a);
    else
      std::filesystem::permissions(a.record(), std::filesystem::perms::owner_read);
    const std::string before = a.stored();
    for (int post = 0; post < 6; ++post) {
      auto r = as_root ? quiller_as_board_user(a.args(), a.t.path()) : quiller(a.args(), a.t.path());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, a.refusal());
    }
    EXPECT_EQ(a.stored(), before);
    EXPECT_EQ(read_file(a.record()), "5f000000\r\n");
  }
}

// One run as root (a sysop trying a warning by hand, say) makes the record:
// it belongs to the base's owner (the .sqd's, the directory's for *.MSG),
// not to root, and the board's own posts go on advancing it.
TEST(SerialRecord, ARecordMadeByRootBelongsToTheBase) {
  if (!can_post_as_board_user()) GTEST_SKIP() << "takes root, and a way to post as another user";
  for (bool squish : {false, true}) {
    SCOPED_TRACE(squish ? "Squish" : "*.MSG");
    Area a(squish);
    give_to_board_user(a);
    // The base's directory has another owner: the base's data file decides.
    if (squish) {
      ASSERT_EQ(::chown(a.t.path().c_str(), kBoardUser - 1, kBoardUser - 1), 0);
      std::filesystem::permissions(a.t.path(), std::filesystem::perms::all);
    }
    auto r = quiller(a.args(), a.t.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const platform::Owner owner = platform::entry_facts(a.record()).owner;
    EXPECT_EQ(owner, (platform::Owner{true, kBoardUser, kBoardUser}));
    std::string last = read_file(a.record());
    for (int post = 0; post < 6; ++post) {
      r = quiller_as_board_user(a.args(), a.t.path());
      EXPECT_EQ(r.exit_code, 0) << r.out;
      const std::string now = read_file(a.record());
      EXPECT_GT(now, last);
      last = now;
    }
    EXPECT_EQ(a.listed(), 7u);
  }
}
#endif

// A *.MSG area whose highest number is 65535 takes no new message: the post
// is refused at once, and leaves no record of a serial it never used.
TEST(SerialRecord, APostRefusedAtOnceMakesNoRecord) {
  Area a(false);
  write_file(a.t.file("net/65535.msg"), filler_message());
  auto r = quiller(a.args(), a.t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\a\aERROR: cannot write to output message in area net\n");
  EXPECT_EQ(testsupport::list_dir(a.t.file("net")), std::vector<std::string>{"65535.msg"});
}

// Every file under a directory with its bytes, by path.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    files[entry.path().string()] =
        entry.is_regular_file() ? read_file(entry.path().string()) : std::string("<dir>");
  return files;
}

// A dry run shows the message and stores nothing: neither the area nor the
// serial record changes, whether or not a post made the record already.
TEST(SerialRecord, DryRunShowsTheMessageAndStoresNothing) {
  for (bool squish : {false, true}) {
    for (bool posted_before : {false, true}) {
      Area a(squish);
      if (posted_before) {
        ASSERT_EQ(quiller(a.args(), a.t.path()).exit_code, 0);
      }
      const auto before = Snapshot(a.t.path());
      std::vector<std::string> args = a.args();
      args.insert(args.begin(), "--dry-run");
      args.insert(args.end(), {"-P", "-J", "--read me--", "-R1:2/4"});
      auto r = quiller(args, a.t.path());
      const std::string said = std::string(squish ? "Squish" : "*.MSG") +
                               (posted_before ? " after a post" : "") + ": " + r.out;
      EXPECT_EQ(r.exit_code, 0) << said;
      EXPECT_EQ(Snapshot(a.t.path()), before) << said;
      for (const std::string& part :
           {std::string("Dry run: nothing is stored and no MSGID serial is taken; the MSGID "
                        "shown is an example.\n"),
            std::string(squish ? " (type 2, Squish base)\n" : "net (type 129, *.MSG area)\n"),
            std::string("From:    Quiller v2.1 (1:2/3.0)\n"), std::string("To:      ALL (1:2/4.0)\n"),
            std::string("Subject: --read me--\n"), std::string("Flags:   Private\n"),
            std::string("  ^AMSGID: 1:2/3.0 "), std::string("Text:\n  Hello\n  \n  --- "),
            std::string("  * Origin: Unknown (1:2/3.0)\n")}) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << " in " << said;
      }
      EXPECT_EQ(r.out.find(" => "), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace quiller::test
