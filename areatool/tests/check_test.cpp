// End to end: check on sound areas and on areas damaged in each way it
// reports, and list and show on the same damage ending with an error line
// rather than a crash or a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "areatool/tests/areatool_run.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/squish_testkit.h"

namespace areatool::test {
namespace {

using namespace msgbase;
using namespace msgbase::testkit;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Looks for one line that both begins with `start` and holds `word`, so a match spread over two
// lines does not count. A last line without a line end is examined too.
bool has_line(const std::string& out, const std::string& start, const std::string& word) {
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // With no line end left, `end` becomes the size, and `at` then moves past it, which ends the
    // loop after this last line.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.rfind(start, 0) == 0 && line.find(word) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}

// Empty output passes, so a run that printed no error at all meets the expectation too. Otherwise
// each line, the last included, must be closed by a line end.
bool every_line_starts(const std::string& out, const std::string& start) {
  for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
    if (out.compare(at, start.size(), start) != 0) return false;
    // This also keeps the loop finite: npos + 1 wraps round to 0, so the step in the loop head
    // would begin again at the first line.
    if (out.find('\n', at) == std::string::npos) return false;
  }
  return true;
}

// Lies outside the statuses 0 and 1 that the table below expects, so it can share the list_status
// field with them.
constexpr int kEither = -1;

// Gives each test a fresh, closed base of three messages, and keeps the bytes of both its files in
// memory. Tests damage copies of those bytes and write them back, so `data` and `index` stay the
// sound state to start from.
class SquishCheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    AreaHandle* a = create_base(base);
    ASSERT_NE(a, nullptr);
    for (const char* text : {"one\r", "two\r", "three\r"}) ASSERT_EQ(post(a, text), 0);
    // The base is closed before its files are read, so that the copies are not taken from a base
    // still open for writing.
    ASSERT_EQ(close_area(a), 0);
    data = read_file(base + ".sqd");
    index = read_file(base + ".sqi");
  }
  // Offset in the .sqd file of the frame of message `number`, counted from 1. An index entry takes
  // 12 bytes and begins with that offset, so frame(2) reads the four bytes at 12. It reads the
  // sound `index` member, not a damaged copy.
  std::uint32_t frame(std::uint32_t number) const { return u32_at(index, (number - 1) * 12); }

  Layer layer;
  // Must stay declared above `base`, whose initializer calls t.file(); members are initialized in
  // the order of their declaration.
  TempDir t;
  std::string base = t.file("mail");
  std::string data, index;
};

TEST_F(SquishCheckRun, ASoundBaseHasNoProblems) {
  auto r = areatool({"check", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "mail: no problems, 3 messages\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(SquishCheckRun, NotesAloneLeaveTheExitStatusZero) {
  // The header's end of data is left as it was, so the 40 bytes lie beyond it. Such a remainder is
  // counted as a note, apart from the problems that turn the exit status to 1.
  write_file(base + ".sqd", data + std::string(40, 'x'));
  auto r = areatool({"check", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "note: 40 bytes after the end of data belong to no frame\n"
            "mail: no problems, 3 messages, 1 note\n");
}

TEST_F(SquishCheckRun, EachKindOfDamageIsReportedAndReadingItFailsCleanly) {
  // Offsets into the index follow from its 12-byte entries, with the frame offset at 0, the unique
  // id at 4 and the name hash at 8. So 12 is the second entry's frame offset, 24 + 4 the third's
  // unique id, and 8 the first's hash. Flipping one bit with ^ 1 gives a hash that is sure to
  // differ from the stored one.
  struct Case {
    const char* what;
    std::function<void(std::string& d, std::string& i)> damage;
    const char* reported;
    int list_status;  // kEither where it depends on how far the layer steps
  } cases[] = {
      {"wrong frame id", [&](std::string& d, std::string&) { put_u32(d, frame(2), 0x12345678); },
       "no frame id", 1},
      {"index offset past the end",
       [&](std::string&, std::string& i) { put_u32(i, 12, 0x7FFFFFF0); }, "points to", 0},
      {"broken chain link",
       [&](std::string& d, std::string&) { put_u32(d, frame(1) + at::kNext, 1000000); },
       "past the end of data", 1},
      {"back link", [&](std::string& d, std::string&) { put_u32(d, frame(3) + at::kPrev, 256); },
       "links back", 0},
      {"unique id not increasing", [](std::string&, std::string& i) { put_u32(i, 24 + 4, 1); },
       "unique id", 0},
      {"name hash", [](std::string&, std::string& i) { put_u32(i, 8, u32_at(i, 8) ^ 1); },
       "name hash", 0},
      {"overlapping frames",
       [&](std::string& d, std::string&) {
         // The frame claims 30 bytes more than it was given, which carries its end into the frame
         // behind it.
         put_u32(d, frame(1) + at::kFrameLength, u32_at(d, frame(1) + at::kFrameLength) + 30);
       },
       "overlap", 0},
      {"chain in a loop",
       [&](std::string& d, std::string&) { put_u32(d, frame(3) + at::kNext, frame(1)); },
       "links on", kEither},
      {"frame linked to itself",
       [&](std::string& d, std::string&) { put_u32(d, frame(2) + at::kNext, frame(2)); }, "loop",
       1},
      {"count above the chain", [](std::string& d, std::string&) { put_u32(d, at::kCount, 5); },
       "counts 5", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from sound copies, and both files are written even if one is unchanged, so
    // no damage is left over from the case before.
    std::string d = data, i = index;
    c.damage(d, i);
    write_file(base + ".sqd", d);
    write_file(base + ".sqi", i);

    auto r = areatool({"check", "--squish", "mail"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r.out, "problem: ", c.reported)) << r.out;
    // The closing summary line must speak of problems as well, not just the line for the single
    // finding.
    EXPECT_TRUE(has_line(r.out, "mail: ", "problem")) << r.out;

    r = areatool({"list", "--squish", "mail"}, t.path());
    if (c.list_status == kEither) {
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code;
    } else {
      // The status and the error output are tied together: status 0 goes with an empty stderr,
      // status 1 with some error line.
      EXPECT_EQ(r.exit_code, c.list_status) << r.out << r.err;
      EXPECT_EQ(r.err.empty(), c.list_status == 0) << r.err;
    }
    EXPECT_TRUE(every_line_starts(r.err, "areatool: mail: ")) << r.err;
    // Whether a message can still be shown depends on where the damage lies, so either status will
    // do. The point is that the command ends by itself with one of the two.
    for (const char* number : {"1", "2", "3"}) {
      r = areatool({"show", "--squish", "mail", number}, t.path());
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << number << ": " << r.exit_code;
    }
  }
}

// Bytes of a well-formed *.MSG file: the encoded header followed by a one-line text. The string is
// built with an explicit length because the header holds NUL bytes, at which a plain conversion
// would stop.
std::string stored(const char* from) {
  StoredHeader h;
  std::strcpy(h.from, from);
  std::strcpy(h.to, "All");
  std::strcpy(h.subject, "Notice");
  std::uint8_t raw[STORED_HEADER_SIZE];
  encode_stored_header(h, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw) + "Text\r";
}

TEST(CheckRun, AnAreaThatIsNotThereIsNamedSo) {
  // The two kinds of area fail differently: a Squish base is missing when neither of its files
  // exists, a *.MSG area when its directory does not. Either way stdout stays empty or unchecked,
  // and the message goes to stderr.
  TempDir t;
  auto r = areatool({"check", "--squish", "nowhere/mail"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "areatool: nowhere/mail: no such Squish base (neither nowhere/mail.sqd nor .sqi "
            "exists)\n");
  EXPECT_EQ(r.out, "");
  r = areatool({"check", "--msg", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "areatool: mail: no such directory\n");
}

TEST(MsgCheckRun, ReportsShortFilesAndNamesWithoutNul) {
  TempDir t;
  std::filesystem::create_directories(t.file("net"));
  write_file(t.file("net/2.msg"), stored("Ann"));
  auto r = areatool({"check", "net"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "net: no problems, 1 message\n");

  std::string unterminated = stored("Ann");
  // The to field takes bytes 36 to 71, behind the 36 bytes of the from field. Filling all of it
  // leaves no room for a NUL, while the file keeps its length and the other fields stay valid.
  unterminated.replace(36, 36, std::string(36, 'x'));
  write_file(t.file("net/3.msg"), unterminated);
#ifdef _WIN32  // no name there may hold control bytes
  r = areatool({"check", "net"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "problem: 3.msg: the to field has no NUL in its 36 bytes\n"
            "net: 1 problem\n");
#else
  // A hostile name reaches the terminal without its escape bytes.
  write_file(t.file("net/12\x1b]0;x\x07.MSG"), std::string(100, 'a'));
  // The run sees both files: the unterminated field is a problem and sets the status, while the
  // 100-byte file adds just a note. ESC and BEL in its name must come out as ^[ and ^G.
  r = areatool({"check", "net"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  // A short file may be another program's message still being written.
  EXPECT_EQ(r.out,
            "problem: 3.msg: the to field has no NUL in its 36 bytes\n"
            "note: 12^[]0;x^G.MSG holds 100 bytes, less than a stored header (190): the area "
            "skips it\n"
            "net: 1 problem, 1 note\n");
#endif
}

TEST(MsgCheckRun, EchoAreaNeedsTheHighWaterMessageFirst) {
  TempDir t;
  std::filesystem::create_directories(t.file("echo"));
  write_file(t.file("echo/1.msg"), stored("Ann"));
  // The same file is sound in an ordinary area. With --echo, message 1 has to be the high-water
  // message, and this one is a plain message from Ann.
  EXPECT_EQ(areatool({"check", "echo"}, t.path()).exit_code, 0);
  auto r = areatool({"check", "--echo", "echo"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "problem: 1.msg: message 1 of an echo area is not the high-water message\n"
            "echo: 1 problem\n");
}

#ifndef _WIN32
// The journal of a post must be made beside the base; a directory that the
// board's user may not create files in is named, since hangstat's posts do
// not show the poster's warning. Only root can run the check as another user.
TEST_F(SquishCheckRun, ADirectoryThatTakesNoJournalIsANote) {
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root and setpriv to check as a user without write access";
  // Other users may enter the directory and read it but not create files there, so the check can
  // open the base and still finds no place for a journal.
  std::filesystem::permissions(t.path(), std::filesystem::perms(0755));
  // The first three arguments are for setpriv, which drops to user and group 65534 and clears the
  // extra groups; the rest is the command it then runs.
  const std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              testsupport::program("areatool"), "check",
                                              "--squish", "mail"};
  auto r = testsupport::run("/usr/bin/setpriv", as_nobody, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(has_line(r.out, "note: no change journal can be made in", "not protected"))
      << r.out;
  // The counterpart: run as root, which may write there, the same base gives no such note, so the
  // note above came from the missing permission.
  r = areatool({"check", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.out.find("no change journal"), std::string::npos) << r.out;
}
#endif

}  // namespace
}  // namespace areatool::test
