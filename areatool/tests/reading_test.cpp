// End to end: what list and show print of a Squish base and of a *.MSG area,
// byte for byte, with a hostile message's control bytes made harmless, and
// a base made by create and filled by quiller.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "areatool/commands.h"
#include "areatool/tests/areatool_run.h"
#include "platform/file.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/squish_testkit.h"

namespace areatool::test {
namespace {

using namespace msgbase;
using testsupport::TempDir;
using testsupport::write_file;

// DOS date and time words: day + month * 32 + (year - 1980) * 512, and hour * 2048 + minute * 32 +
// seconds / 2. So 44 stands for 2024 and the final 16 for 32 seconds; a stamp cannot hold odd
// seconds.
constexpr DosStamp kWritten{5 + 3 * 32 + 44 * 512, 14 * 2048 + 7 * 32 + 16};  // 2024-03-05 14:07:32
constexpr DosStamp kArrived{6 + 3 * 32 + 44 * 512, 8 * 2048};                 // 2024-03-06 08:00:00

// Fills the four text fields, each bounded by its own size. Addresses, stamps, attributes and
// reply links keep their defaults, which show prints as 0:0/0.0 and a dash, or leaves out.
MsgHeader header(const char* from, const char* to, const char* subject, const char* date) {
  MsgHeader h;
  set_field(h.from, sizeof h.from, from);
  set_field(h.to, sizeof h.to, to);
  set_field(h.subject, sizeof h.subject, subject);
  set_field(h.fts_date, sizeof h.fts_date, date);
  return h;
}

// Has a value in each address, both stamps and two named attributes, so that show prints a full
// header. The two stamps differ, which would reveal a mix-up of written and arrived.
MsgHeader ordinary_header() {
  MsgHeader h = header("Ann Smith", "John Doe", "Hello", "05 Mar 24  14:07:32");
  h.orig = {1, 234, 5, 0};
  h.dest = {2, 345, 6, 7};
  h.attributes = ATTR_PRIVATE | ATTR_LOCAL;
  h.written = kWritten;
  h.arrived = kArrived;
  return h;
}

// Escape sequences and other control bytes wherever a field can carry them.
MsgHeader hostile_header() {
  MsgHeader h = header("Eve\x1b[2J", "All", "Tab\there", "\x1b]0;x\x07");
  // 0x10000 lies above the low 16 bits and has no name in the output; it makes show widen the
  // attribute to eight digits, 0x00010004, with only Received spelled out.
  h.attributes = 0x10000 | ATTR_RECEIVED;
  h.reply_to = 1;
  // The first two reply slots stay 0, so the output must skip the empty slots and still find the
  // third.
  h.replies[2] = 3;
  return h;
}

// Starts each test with a closed Squish base of two messages: number 1 is ordinary and number 2
// carries control bytes in its fields, control lines and text.
class SquishReading : public ::testing::Test {
 protected:
  void SetUp() override {
    AreaHandle* a = open_area(t.file("mail").c_str(), 1, AREA_TYPE_SQUISH);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(store(a, ordinary_header(), "\x01MSGID: 1:234/5 1a2b3c4d\x01PID: X",
                      "Line one\rLine two caf\x82\r"));
    // The literal is split after \x01 because the C of CHRS is a hex digit and would be taken into
    // the escape. The text is given an explicit length so that the NUL in its middle, and the word
    // behind it, are stored too; a plain conversion would end at that NUL.
    ASSERT_TRUE(store(a, hostile_header(),
                      "\x01"
                      "CHRS: \x1b[31m",
                      std::string("a\x1b[31mred\r\nb\tc\nd\x7f\re\0hidden", 27)));
    ASSERT_EQ(close_area(a), 0);
  }
  testkit::Layer layer;
  TempDir t;
};

TEST_F(SquishReading, ListGivesOneLinePerMessage) {
  // In the list a control byte becomes a space. This keeps the columns intact: the tab in the
  // second subject would otherwise pass for a field separator. A message without a written stamp
  // gets a dash.
  expect_prints({"list", "--squish", "mail"}, t.path(),
                "1\t1\t2024-03-05 14:07\tAnn Smith\tJohn Doe\tHello\n"
                "2\t2\t-\tEve [2J\tAll\tTab here\n");
}

// Looking writes nothing back, not even the header's base name, which every
// change sets to the path it was opened by; and a journal a stopped writer
// left is told, not played back.
TEST_F(SquishReading, ListAndShowChangeNothing) {
  testkit::patch_u32(t.file("mail.sqd"), testkit::at::kBaseName, 0x4C444C4F);  // another name
  write_file(t.file("mail.sqj"), "left by a stopped writer");
  // Taken after the patch, so it holds the foreign base name. A command that wrote the header back
  // would replace that name and differ from this copy.
  const auto before = testkit::files_of(t.file("mail"));
  for (std::vector<std::string> args :
       {std::vector<std::string>{"list", "--squish", "mail"}, {"show", "--squish", "mail", "2"}}) {
    auto r = areatool(args, t.path());
    // The journal left behind is only a note on stderr; both commands still do their work and
    // return 0.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "areatool: mail: note: a program stopped in the middle of a change left a journal;"
              " the next change to the base judges it (see check)\n");
    const auto after = testkit::files_of(t.file("mail"));
    EXPECT_EQ(after.data, before.data);
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(testsupport::read_file(t.file("mail.sqj")), "left by a stopped writer");
  }
}

// list and show lock the base against writers while they read it; one that
// a writer keeps locked past the wait is read as it stands, printing the same.
TEST_F(SquishReading, ABaseAWriterKeepsLockedIsStillListedAndShown) {
  const std::vector<std::vector<std::string>> runs = {{"list", "--squish", "mail"},
                                                      {"show", "--squish", "mail", "1"}};
  // The output of both commands while nobody holds the lock, taken first to serve as the yardstick
  // for the locked runs.
  std::vector<std::string> free;
  for (const auto& args : runs) free.push_back(areatool(args, t.path()).out);
  auto holder = platform::File::open(t.file("mail.sqd"), platform::OpenMode::kReadWrite);
  ASSERT_TRUE(holder.ok());
  // Locks the one byte at offset 0 of the data file, the same byte WriterProbe tries below.
  // `holder` keeps it until the test ends, so no run in the loop can obtain it.
  ASSERT_TRUE(holder->lock(0, 1).ok());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto r = testsupport::run(testsupport::test_program("areatool"), runs[i], t.path(),
                              {{"PLATFORM_FAULTS", "lockwait:50"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, free[i]);
    // Without this, two runs that both printed nothing would compare as equal and pass.
    EXPECT_NE(r.out, "");
  }
}

// Output that tries to take the writers' lock on the base whenever the
// command writes: a reader who stops taking output (a pager) blocks the
// command exactly there, and must not hold up a post meanwhile.
class WriterProbe : public std::streambuf {
 public:
  // Keeps the path rather than an open file, because probe() opens the data file anew for each
  // attempt.
  explicit WriterProbe(std::string data_file) : data_file_(std::move(data_file)) {}
  std::string text;
  // `writes` counts the attempts; `kept_out` counts those among them in which the file could not
  // be opened or locked.
  int writes = 0, kept_out = 0;

 protected:
  // The stream has no buffer of its own, so strings arrive here and single characters in
  // overflow() at the moment the command writes them. The probe therefore runs while the command
  // is in the middle of its output.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    probe();
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }
  // Returning the character reports success to the stream; at eof there is nothing to append.
  int overflow(int c) override {
    probe();
    if (c != traits_type::eof()) text += static_cast<char>(c);
    return c;
  }

 private:
  // Tries the lock without waiting. The command runs on this same thread and is halted inside its
  // write, so it could not release a lock while the probe waited for it. A lock that is obtained
  // is given back at once, so that the command can take its own again.
  void probe() {
    ++writes;
    auto f = platform::File::open(data_file_, platform::OpenMode::kReadWrite);
    if (f.ok() && f->lock(0, 1, std::chrono::seconds(0)).ok())
      (void)f->unlock(0, 1);
    else
      ++kept_out;
  }
  std::string data_file_;
};

TEST(SquishReadingOutput, ListAndShowLetWritersInWhileTheyWrite) {
  testkit::Layer layer;
  TempDir t;
  AreaHandle* a = open_area(t.file("big").c_str(), 1, AREA_TYPE_SQUISH);
  ASSERT_NE(a, nullptr);
  // One lock is held over all 500 posts. It must be released before the commands run, or the probe
  // would be kept out by the test itself.
  ASSERT_EQ(lock_area(a), 0);
  // Lines as long as they get, so that a few hundred fill more than the
  // piece list gathers before it writes.
  const std::string from(35, 'f'), to(35, 'o'), subject(71, 's'), text(300000, 't');
  // Message 8, at i == 7, gets the long text that show is asked for below; the others get one
  // character, since list depends on the header fields alone.
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(store(a, header(from.c_str(), to.c_str(), subject.c_str(), ""), "",
                      i == 7 ? text : "x"));
  ASSERT_EQ(unlock_area(a), 0);
  ASSERT_EQ(close_area(a), 0);
  const AreaName area{t.file("big"), true, false};
  // Both commands are called as functions instead of being run as a program, since only then can
  // their output go to the probe's stream.
  for (bool list : {true, false}) {
    WriterProbe probe(t.file("big.sqd"));
    std::ostream out(&probe);
    std::ostringstream err;
    EXPECT_EQ(list ? list_area(area, out, err) : show_message(area, 8, out, err), 0);
    EXPECT_EQ(err.str(), "");
    // A list line has 142 characters of dash, names and subject, 5 tabs and a line end, 148 in
    // all, plus the digits of number and unique id. Over 500 messages that is 74000 + 2 * 1392 =
    // 76784, safely above 70000. For show the text alone is 300000 characters.
    EXPECT_GT(probe.text.size(), list ? 70000u : 300000u);
    // More than one write means that output went out in pieces. A single write at the very end
    // could find the lock free even if it had been held during all the reading.
    EXPECT_GE(probe.writes, 2);
    EXPECT_EQ(probe.kept_out, 0) << (list ? "list" : "show");
  }
}

TEST_F(SquishReading, ShowGivesHeaderControlLinesAndText) {
  // Each \x01 in the stored control string begins a line of its own, printed as ^A. A carriage
  // return in the text becomes a line end, and the byte 0x82 passes through unchanged. Reply to
  // and Replies are missing because this header has no links.
  expect_prints({"show", "--squish", "mail", "1"}, t.path(),
                "Message:    1\n"
                "Unique id:  1\n"
                "From:       Ann Smith\n"
                "To:         John Doe\n"
                "Subject:    Hello\n"
                "Orig:       1:234/5.0\n"
                "Dest:       2:345/6.7\n"
                "Attributes: 0x0101 Private Local\n"
                "Written:    2024-03-05 14:07:32\n"
                "Arrived:    2024-03-06 08:00:00\n"
                "Date text:  05 Mar 24  14:07:32\n"
                "\n"
                "^AMSGID: 1:234/5 1a2b3c4d\n"
                "^APID: X\n"
                "\n"
                "Line one\n"
                "Line two caf\x82\n");
}

// No byte below 0x20 but the line ends reaches the terminal, and the text
// ends at its NUL.
TEST_F(SquishReading, ShowMakesControlBytesHarmless) {
  // Names and subject get a space for a control byte, while the date text, control lines and text
  // get caret notation. In the text \r\n makes one line end, but the lone \n after c prints as ^J
  // and 0x7f as ^?. The text stops at its NUL, so "hidden" must not appear, and the line end after
  // e is added.
  expect_prints({"show", "--squish", "mail", "2"}, t.path(),
                "Message:    2\n"
                "Unique id:  2\n"
                "From:       Eve [2J\n"
                "To:         All\n"
                "Subject:    Tab here\n"
                "Orig:       0:0/0.0\n"
                "Dest:       0:0/0.0\n"
                "Attributes: 0x00010004 Received\n"
                "Written:    -\n"
                "Arrived:    -\n"
                "Date text:  ^[]0;x^G\n"
                "Reply to:   1\n"
                "Replies:    3\n"
                "\n"
                "^ACHRS: ^[[31m\n"
                "\n"
                "a^[[31mred\n"
                "b^Ic^Jd^?\n"
                "e\n");
}

TEST_F(SquishReading, AMissingMessageIsAnError) {
  // 3 is one past the last message and 4294967292 the largest number the command line accepts;
  // both must reach the base and fail there in the same way.
  for (const char* number : {"3", "4294967292"}) {
    auto r = areatool({"show", "--squish", "mail", number}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("areatool: mail: no message ") + number + "\n");
  }
}

// A *.MSG area written byte by byte: kludge lines at the front of the text,
// zones from the INTL line, a file too short to be a message left out.
std::string stored_message(const char* from, const char* to, const char* subject,
                           std::uint16_t attribute, const std::string& text) {
  StoredHeader h;
  set_field(h.from, sizeof h.from, from);
  set_field(h.to, sizeof h.to, to);
  set_field(h.subject, sizeof h.subject, subject);
  set_field(h.date, sizeof h.date, "05 Mar 24  14:07:32");
  // Only net and node are set here, no zones. The INTL line in a message's text supplies them, or
  // nothing does.
  h.orig_net = 234;
  h.orig_node = 5;
  h.dest_net = 345;
  h.dest_node = 6;
  h.written = h.arrived = kWritten;
  h.attribute = attribute;
  std::uint8_t raw[STORED_HEADER_SIZE];
  encode_stored_header(h, raw);
  // The encoded header contains NUL bytes, so its length is passed explicitly before the text is
  // appended.
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw) + text;
}

// Starts each test with a directory of three files: a full message, one with an upper-case
// extension and no control lines, and one of five bytes that is shorter than a header. The number
// 2 is left free.
class MsgReading : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(t.file("net"));
    write_file(t.file("net/1.msg"),
               stored_message("Carl Berg", "Dora Lee", "Meeting", 0x0081,
                              "\x01INTL 2:345/6 1:234/5\r\x01MSGID: 1:234/5 1a2b3c4d\rBody\r"));
    write_file(t.file("net/3.MSG"), stored_message("Bob", "All", "Second", 0, "No line end"));
    write_file(t.file("net/4.msg"), "short");
  }
  TempDir t;
};

TEST_F(MsgReading, ListGivesOneLinePerMessage) {
  // Numbers come from the file names, so the gap at 2 stays and 3.MSG is listed as 3, with the
  // same value as its unique id. The short 4.msg gives no line.
  expect_prints({"list", "--msg", "net"}, t.path(),
                "1\t1\t2024-03-05 14:07\tCarl Berg\tDora Lee\tMeeting\n"
                "3\t3\t2024-03-05 14:07\tBob\tAll\tSecond\n");
}

TEST_F(MsgReading, ShowGivesHeaderControlLinesAndText) {
  // INTL names the destination first and the origin second, so "2:345/6 1:234/5" puts zone 2 on
  // Dest and zone 1 on Orig. The line is still printed among the control lines. Attribute 0x0081
  // is the sum of 0x0001, Private, and 0x0080, KillSent.
  expect_prints({"show", "--msg", "net", "1"}, t.path(),
                "Message:    1\n"
                "Unique id:  1\n"
                "From:       Carl Berg\n"
                "To:         Dora Lee\n"
                "Subject:    Meeting\n"
                "Orig:       1:234/5.0\n"
                "Dest:       2:345/6.0\n"
                "Attributes: 0x0081 Private KillSent\n"
                "Written:    2024-03-05 14:07:32\n"
                "Arrived:    2024-03-05 14:07:32\n"
                "Date text:  05 Mar 24  14:07:32\n"
                "\n"
                "^AINTL 2:345/6 1:234/5\n"
                "^AMSGID: 1:234/5 1a2b3c4d\n"
                "\n"
                "Body\n");
  auto r = areatool({"show", "--msg", "net", "3"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The text must follow the blank line directly, and show adds the line end that the file lacks.
  EXPECT_NE(r.out.find("\n\nNo line end\n"), std::string::npos) << r.out;
  // A file too short for a header counts as no message, although its name carries the number asked
  // for.
  r = areatool({"show", "--msg", "net", "4"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "areatool: net: no message 4\n");
}

TEST(MissingArea, ListAndShowSayWhatIsMissing) {
  TempDir t;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"list", "--msg", "nowhere"}, "areatool: nowhere: no such directory\n"},
      {{"show", "--squish", "nowhere", "1"},
       "areatool: nowhere: cannot open the base: its .sqd or .sqi file is missing or not "
       "readable\n"},
      {{"list", "--msg", std::string(79, 'a')},
       "areatool: " + std::string(79, 'a') +
           ": the path is longer than the 78 characters an area may have\n"},
  };
  for (const Case& c : cases) {
    auto r = areatool(c.args, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Cuts at `sep`. A separator at the very end yields no empty last part, so output of two closed
// lines gives two parts. For the same reason an empty last field would be missing from the result.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::stringstream s(line);
  for (std::string p; std::getline(s, p, sep);) parts.push_back(p);
  return parts;
}

// The way a sysop starts a base for the board's warnings: create it, let
// quiller post into it, and look.
TEST(CreatedBase, TakesQuillerPostsThatListShowAndCheckRead) {
  TempDir t;
  ASSERT_EQ(areatool({"create", "mail"}, t.path()).exit_code, 0);
  write_file(t.file("note.txt"), "Please log off\r\nproperly.\r\n");
  // quiller is started anew for each subject, so the second post goes into a base that another
  // process has already filled and closed.
  for (const char* subject : {"First", "Second"}) {
    auto q = testsupport::run(testsupport::program("quiller"),
                              {"-$", "-Dmail", "-Cnote.txt", "-F", "Ann Smith", "-T", "John Doe",
                               "-J", subject, "-S1:234/5"},
                              t.path());
    ASSERT_EQ(q.exit_code, 0) << q.out;
  }

  auto r = areatool({"list", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = split(r.out, '\n');
  // Asserted, as is the number of fields below, because the code after it indexes into the result
  // and must not run past its end.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::vector<std::string> f = split(lines[i], '\t');
    ASSERT_EQ(f.size(), 6u) << lines[i];
    EXPECT_EQ(f[0], std::to_string(i + 1));
    EXPECT_EQ(f[1], std::to_string(i + 1));
    // The time of the post is not chosen by the test, so just the length of the stamp is compared.
    EXPECT_EQ(f[2].size(), 16u) << f[2];  // YYYY-MM-DD HH:MM
    EXPECT_EQ(f[3], "Ann Smith");
    EXPECT_EQ(f[4], "John Doe");
    EXPECT_EQ(f[5], i == 0 ? "First" : "Second");
  }

  r = areatool({"show", "--squish", "mail", "2"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The address given as 1:234/5 appears with its point, .0, in the MSGID line. The search ends at
  // the space, since what follows it is not fixed by the test.
  EXPECT_NE(r.out.find("\n\n^AMSGID: 1:234/5.0 "), std::string::npos) << r.out;
  // The \r\n pairs of note.txt must come out as single line ends, with no stray control characters
  // shown.
  EXPECT_NE(r.out.find("\n\nPlease log off\nproperly.\n"), std::string::npos) << r.out;

  r = areatool({"check", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "mail: no problems, 2 messages\n");
}

}  // namespace
}  // namespace areatool::test
