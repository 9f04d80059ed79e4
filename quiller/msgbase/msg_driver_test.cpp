// The *.MSG driver through the layer: numbering, the stored bytes, reading
// back with the kludge block, the high-water message, deletion and failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/msg_testkit.h"
#include "quiller/msgbase/msgbase.h"
#include "testsupport/post_message.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testkit::addressed_header;
using testkit::Bytes;
using testkit::le16;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The echo bit is the whole difference between the two types: it reserves number 1 for the
// high-water message, so posts start at 2.
constexpr std::uint16_t PLAIN = AREA_TYPE_MSG;
constexpr std::uint16_t ECHO = AREA_TYPE_MSG | AREA_TYPE_ECHO;

// A stored message as another program would leave it: a header with the
// given names and text after it.
std::string stored_message(const std::string& from, const std::string& text) {
  // The two names sit at offsets 0 and 36 and the date at 144; the text starts right after the
  // header, at byte 190.
  return Bytes(STORED_HEADER_SIZE)
             .text(0, from)
             .text(36, "All")
             .text(144, "05 Mar 92  14:07:09")
             .b +
         text;
}

// Gives each test its own temporary directory and the helpers to fill, open and post to an area in
// it. The area's directory itself is not made here: a test either calls make_dir() or lets an open
// with mode 1 make it.
class MsgArea : public ::testing::Test {
 protected:
  void SetUp() override {
    open_layer({0, 1, 0});
    path_ = dir_.file("area");
  }
  // A failed ASSERT leaves the test at once, so a fault it armed is cleared here before it can hit
  // the next test.
  void TearDown() override { platform::faults::disarm(); }

  void make_dir() { std::filesystem::create_directory(path_); }
  // The nth write from now fails (error 0: comes up short).
  static void fail_write(int nth, int error) {
    // Disarming also restarts the call counts, which is what makes `nth` count from now and not
    // from the start of the test.
    platform::faults::disarm();
    platform::faults::arm({platform::faults::Kind::kWrite, nth, error, error == 0});
  }
  // The lower-case name is the one the driver writes, so tests that put an upper-case file there
  // spell the name out themselves.
  std::string file(std::uint32_t n) const { return path_ + "/" + std::to_string(n) + ".msg"; }
  void put(std::uint32_t n, const std::string& bytes) { write_file(file(n), bytes); }

  // The default mode 1 makes a missing directory; tests that pass 0 want the open to fail without
  // one.
  AreaHandle* open(std::uint16_t type = PLAIN, std::uint16_t mode = 1) {
    return open_area(path_.c_str(), mode, type);
  }

  // An area that other programs have filled with the given numbers.
  AreaHandle* open_holding(std::initializer_list<std::uint32_t> numbers) {
    make_dir();
    // The files are there before the open, so it is the directory scan that lists them, not
    // insert_number().
    for (std::uint32_t n : numbers) put(n, stored_message("x", "t"));
    return open();
  }

  // A new area holding one posted message, number 1; null on any failure.
  AreaHandle* area_with(const std::string& text, const MsgHeader* header = nullptr,
                        const std::string& control = "") {
    AreaHandle* a = open();
    // The post must take number 1, so this works for a plain area that is still empty; an echo
    // area would give 2 and so null.
    if (a != nullptr && post(a, text, header, control) != 1) {
      close_area(a);
      return nullptr;
    }
    return a;
  }

  // A new echo area holding messages 2 to posts + 1 and the high-water mark
  // `mark`, opened again as another program would find it; null on failure.
  AreaHandle* echo_area_with(int posts, std::uint32_t mark) {
    AreaHandle* a = open(ECHO);
    if (a == nullptr) return nullptr;
    for (int i = 0; i < posts; ++i) {
      if (post(a, "m") == 0) {
        close_area(a);
        return nullptr;
      }
    }
    // The close is what writes the mark into message 1, so it has to come before the second open.
    // Mode 0 then proves that the area exists on disk.
    if (set_high_water(a, mark) != 0 || close_area(a) != 0) return nullptr;
    return open(ECHO, 0);
  }

  // Zones equal to the default and no points: no kludge lines at all.
  static MsgHeader local_header() {
    MsgHeader h;
    h.orig.zone = h.dest.zone = 1;
    return h;
  }

  // Posts one message and gives its number, or 0.
  std::uint32_t post(AreaHandle* area, const std::string& text, const MsgHeader* header = nullptr,
                     const std::string& control = "") {
    MsgHeader plain;
    std::strcpy(plain.from, "Poster");
    // Number 0 can stand for failure because no message carries it: the scan skips a file named 0.
    std::uint32_t took = 0;
    return testsupport::post_message(area, header ? *header : plain, control, text, 0, &took) ? took
                                                                                              : 0;
  }

  TempDir dir_;
  std::string path_;
};

// Of the six files just 3 and 10 are listed. 0.MSG and NOTES.MSG give no usable number, 12.MSG has
// 100 bytes where a header needs 190, and the last has another extension.
TEST_F(MsgArea, ScanSkipsZeroNamesOtherNamesAndShortFiles) {
  make_dir();
  write_file(path_ + "/3.MSG", stored_message("a", "three"));
  write_file(path_ + "/10.MSG", stored_message("b", "ten"));
  write_file(path_ + "/0.MSG", stored_message("c", ""));
  write_file(path_ + "/NOTES.MSG", stored_message("d", ""));
  write_file(path_ + "/12.MSG", std::string(100, 'x'));
  write_file(path_ + "/3.MSG.BAK", stored_message("e", ""));
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->message_count, 2u);
  EXPECT_EQ(a->highest_number, 10u);
  EXPECT_EQ(uid_to_number(a, 1, UID_AT_OR_ABOVE), 3u);
  EXPECT_EQ(uid_to_number(a, 4, UID_AT_OR_ABOVE), 10u);
  // The highest listed number is 10, so 11 is tried first and is free. The short 12.MSG does not
  // push it further, since the directory is read for higher names only after a number was found
  // taken.
  EXPECT_EQ(post(a, "new"), 11u);
  EXPECT_EQ(a->message_count, 3u);
  EXPECT_EQ(close_area(a), 0);
  EXPECT_TRUE(testsupport::exists(file(11)));
}

// The open reads the directory once and a new message once more, for the
// leftovers of killed posts; what is no normal file is never listed.
TEST_F(MsgArea, OpenAndPostReadTheDirectoryOnceEachAndListNormalFilesOnly) {
  make_dir();
  // These two and the link 15.msg make up the expected three messages. The directory 2.msg, the
  // dangling link 4.msg and the FIFO 5.msg have good names but are no normal files.
  for (std::uint32_t n : {3u, 9u}) put(n, stored_message("x", "t"));
  std::filesystem::create_directory(path_ + "/2.msg");
#ifdef _WIN32  // no links or FIFOs there: a copy stands for the link
  put(15, stored_message("x", "t"));
#else
  std::filesystem::create_symlink(file(3), path_ + "/15.msg");
  std::filesystem::create_symlink(path_ + "/missing", path_ + "/4.msg");
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "5.msg"}, path_).exit_code, 0);
#endif
  // Restarts the call counts, so that the listing made by the open is number 1 and the one made by
  // the post is number 2.
  platform::faults::disarm();
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(platform::faults::calls(platform::faults::Kind::kList), 1);
  EXPECT_EQ(a->message_count, 3u);
  EXPECT_EQ(a->highest_number, 15u);
  EXPECT_EQ(uid_to_number(a, 1, UID_AT_OR_ABOVE), 3u);
  EXPECT_EQ(uid_to_number(a, 4, UID_AT_OR_ABOVE), 9u);
  // The link counts as message 15, so the new one gets 16.
  EXPECT_EQ(post(a, "new"), 16u);
  EXPECT_EQ(platform::faults::calls(platform::faults::Kind::kList), 2);
  EXPECT_EQ(a->message_count, 4u);
  EXPECT_EQ(close_area(a), 0);
}

// A directory that cannot be read is no empty area: the open fails, and so
// does a new message whose look for leftovers cannot read it, leaving nothing.
TEST_F(MsgArea, ADirectoryThatCannotBeReadIsNoEmptyArea) {
  AreaHandle* a = open_holding({1, 2});
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);
  platform::faults::disarm();
  // The first listing is the scan inside the open, so the open itself fails here.
  platform::faults::arm({platform::faults::Kind::kList, 1, EIO});
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  platform::faults::disarm();
  // The second listing is the look for leftovers when a message is created; the open before it
  // succeeds and lists both messages.
  platform::faults::arm({platform::faults::Kind::kList, 2, EMFILE});
  a = open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->message_count, 2u);
  EXPECT_EQ(open_message(a, OPEN_CREATE, 0), nullptr);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  EXPECT_EQ(testsupport::list_dir(path_), (std::vector<std::string>{"1.msg", "2.msg"}));
  // The fault hits one call only. The failed create left neither a file nor a listed number
  // behind, so the post takes 3.
  EXPECT_EQ(post(a, "three"), 3u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, FirstNewMessageIsOneOrTwoInAnEchoArea) {
  struct Case {
    std::uint16_t type;
    std::uint32_t number;
  } cases[] = {{PLAIN, 1}, {ECHO, 2}};
  for (const Case& c : cases) {
    // The second round needs an area without the first round's message; the open makes the
    // directory again.
    std::filesystem::remove_all(path_);
    AreaHandle* a = open(c.type);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(post(a, "x"), c.number);
    EXPECT_EQ(a->highest_number, c.number);
    EXPECT_EQ(close_area(a), 0);
    EXPECT_EQ(testsupport::list_dir(path_),
              std::vector<std::string>{std::to_string(c.number) + ".msg"});
  }
}

// Each control line starts with \001 and has no line end here. The driver puts a '\r' after each
// one when it stores them, and takes it away again when it reads.
const std::string kControl = "\001MSGID: 2:250/12.3 1234abcd\001PID: X";

TEST_F(MsgArea, MessageIsStoredByteForByte) {
  MsgHeader h = addressed_header();
  AreaHandle* a = area_with("Hello\r", &h, kControl);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);

  // The header's own bytes are pinned by the coding tests; here it is the
  // order of what follows it.
  std::uint8_t raw[STORED_HEADER_SIZE];
  // The expected header comes from the same two coding functions the format tests cover, so a
  // failure here points to the kludge lines, the control lines or the text. There is no TOPT line,
  // since the destination of this header has no point.
  encode_stored_header(stored_from_header(h), raw);
  std::string header(reinterpret_cast<char*>(raw), sizeof raw);
  EXPECT_EQ(read_file(file(1)), header +
                                    "\001INTL 1:100/200 2:250/12\r\001FMPT 3\r"
                                    "\001MSGID: 2:250/12.3 1234abcd\r\001PID: X\r"
                                    "Hello\r");
}

TEST_F(MsgArea, ReadingBackGivesHeaderZonesPointsControlAndText) {
  MsgHeader h = addressed_header();
  AreaHandle* a = area_with("Hello\r", &h, kControl);
  ASSERT_NE(a, nullptr);

  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  MsgHeader got;
  char text[600] = {};
  char control[200] = {};
  // With a header asked for, the INTL and FMPT lines go into its zones and points and are left out
  // of the control string. The count returned covers the text alone: "Hello\r" is 6 bytes.
  ASSERT_EQ(read_message(m, &got, 0, sizeof text, text, sizeof control, control), 6u);
  EXPECT_EQ(std::string(text, 6), "Hello\r");
  EXPECT_EQ(std::string(control), kControl) << "address lines were absorbed into the header";
  EXPECT_STREQ(got.from, "Sysop");
  EXPECT_STREQ(got.fts_date, "05 Mar 92  14:07:32");
  EXPECT_EQ(got.orig.zone, 2);
  EXPECT_EQ(got.orig.point, 3);
  EXPECT_EQ(got.dest.zone, 1);
  EXPECT_EQ(got.dest.node, 200);
  EXPECT_EQ(got.written.date, h.written.date);
  EXPECT_EQ(got.written.time, h.written.time);
  EXPECT_EQ(got.reply_to, 0x2345u);
  EXPECT_EQ(got.replies[0], 7u);
  EXPECT_EQ(got.attributes, 0x0101u);
  EXPECT_EQ(get_text_position(m), 6u);
  EXPECT_EQ(text_length(m), 6u);
  MsgHeader again;
  // A count of 0 reads the header without text. The kludge block is cached by now, and the zones
  // and the point must still be found in it.
  EXPECT_EQ(read_message(m, &again, 0, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(again.orig.zone, 2) << "a second header read finds the zones again";
  EXPECT_EQ(again.orig.point, 3);
  EXPECT_EQ(close_message(m), 0);

  // Without a header the kludge block comes back whole.
  m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(read_message(m, nullptr, 0, sizeof text, text, sizeof control, control), 6u);
  EXPECT_EQ(std::string(text, 6), "Hello\r");
  const std::string whole = "\001INTL 1:100/200 2:250/12\001FMPT 3" + kControl;
  EXPECT_EQ(std::string(control), whole);
  // The length counts the closing NUL, hence the + 1.
  EXPECT_EQ(control_length(m), whole.size() + 1);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, FirstReadIntoASmallBufferOnlyFillsTheCache) {
  AreaHandle* a = area_with("0123456789", nullptr, "\001PID: X");
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  char text[16] = {};
  // The 4-byte count is less than the control block and text together, so this first read returns
  // 0 and leaves the buffer alone. The second call finds the control string cached and copies
  // "0123" from offset 0.
  EXPECT_EQ(read_message(m, nullptr, 0, 4, text, 0, nullptr), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(read_message(m, nullptr, 0, 4, text, 0, nullptr), 4u);
  EXPECT_STREQ(text, "0123");
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, ReadAtAnOffsetAfterTheHeaderStartsThere) {
  MsgHeader plain = local_header();
  AreaHandle* a = area_with("0123456789", &plain);
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text_length(m), 10u);
  // Without kludge or control lines the control string is empty, and its length is 1 for the NUL.
  EXPECT_EQ(control_length(m), 1u);
  MsgHeader h;
  char text[8] = {};
  // Offset 5 counts from the start of the text, not of the file. Reading 3 bytes from there gives
  // "567" and leaves the position at 5 + 3 = 8.
  EXPECT_EQ(read_message(m, &h, 5, 3, text, 0, nullptr), 3u);
  EXPECT_STREQ(text, "567");
  EXPECT_EQ(get_text_position(m), 8u);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, TextsLongerThanOneTransferAreKeptWhole) {
  // raw_read() and raw_write() take a 16-bit count, at most 65535 bytes, so this text cannot go in
  // one such call. The different last byte shows whether the tail landed in its place.
  std::string big(70000, 'z');
  big[69999] = '!';
  AreaHandle* a = area_with(big);
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text_length(m), 70000u);
  std::string back(70000, '\0');
  EXPECT_EQ(read_message(m, nullptr, 0, 70000, back.data(), 0, nullptr), 70000u);
  EXPECT_EQ(back, big);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, MessageWithoutTextHasNoKnownControlLength) {
  MsgHeader plain = local_header();
  AreaHandle* a = area_with("", &plain);
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ_WRITE, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(text_length(m), 0u);
  // An empty text and an unknown control length are told apart: the text length is 0, the control
  // length ALL_ONES.
  EXPECT_EQ(control_length(m), ALL_ONES);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, AppendAddsTextAtTheEnd) {
  MsgHeader plain = local_header();
  AreaHandle* a = area_with("first ", &plain);
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ_WRITE, 1);
  ASSERT_NE(m, nullptr);
  // The append flag with a null header leaves the stored header and the 6 bytes already there
  // untouched, and "second" follows them.
  EXPECT_EQ(write_message(m, 1, nullptr, "second", 6, 6, 0, nullptr), 0);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(read_file(file(1)).substr(STORED_HEADER_SIZE), "first second");
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, CloseAreaWithAnOpenMessageIsRefusedAndTheAreaStaysUsable) {
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  // A new message counts as open from here on, although it still has no number on disk.
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(close_area(a), -1);
  EXPECT_EQ(msgbase_error, MB_MESSAGES_OPEN);
  EXPECT_EQ(write_message(m, 0, nullptr, "x", 1, 1, 0, nullptr), 0);
  EXPECT_EQ(close_message(m), 0);
  // The refused close must not have dropped anything: the pending message became 1 through its
  // write, so the next is 2.
  EXPECT_EQ(post(a, "y"), 2u);
  EXPECT_EQ(close_area(a), 0);
  EXPECT_EQ(msgbase_error, MB_OK);
}

TEST_F(MsgArea, RelativeNumbersMoveThroughTheList) {
  AreaHandle* a = open_holding({2, 5, 9});
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 5);
  ASSERT_NE(m, nullptr);
  close_message(m);
  // The walk starts at 5. A refused step leaves the current number where it was: after the refusal
  // past 9, going back gives 5, and after the one below 2, the current number is still 2. Number 7
  // lies inside the range but is not listed.
  struct Step {
    std::uint32_t number, opened;  // 0: refused with error 5
  } steps[] = {{NUMBER_NEXT, 9},
               {NUMBER_NEXT, 0},
               {NUMBER_PREVIOUS, 5},
               {NUMBER_PREVIOUS, 2},
               {NUMBER_PREVIOUS, 0},
               {NUMBER_CURRENT, 2},
               {7, 0}};
  for (const Step& s : steps) {
    m = open_message(a, OPEN_READ, s.number);
    if (s.opened == 0) {
      EXPECT_EQ(m, nullptr) << s.number;
      EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
      continue;
    }
    ASSERT_NE(m, nullptr) << s.number;
    EXPECT_EQ(a->current_number, s.opened);
    close_message(m);
  }
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, UidLookups) {
  AreaHandle* a = open_holding({2, 5, 9});
  ASSERT_NE(a, nullptr);
  // Between 5 and 9, uid 6 gives 9 going up, 5 going down and nothing when exact. Only the low 16
  // bits of a uid count, so 0x10005 finds message 5. A lookup without a match gives 0 and
  // MB_NOT_FOUND.
  struct Case {
    std::uint32_t uid;
    std::uint16_t mode;
    std::uint32_t number;
  } cases[] = {
      {5, UID_EXACT, 5},        {6, UID_EXACT, 0},       {6, UID_AT_OR_ABOVE, 9},
      {6, UID_AT_OR_BELOW, 5},  {1, UID_AT_OR_BELOW, 0}, {10, UID_AT_OR_ABOVE, 0},
      {10, UID_AT_OR_BELOW, 9}, {0x10005, UID_EXACT, 5}, {2, UID_AT_OR_BELOW, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uid_to_number(a, c.uid, c.mode), c.number) << c.uid << " mode " << c.mode;
    EXPECT_EQ(msgbase_error, c.number == 0 ? MB_NOT_FOUND : MB_OK);
  }
  EXPECT_EQ(number_to_uid(a, 9), 9u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, NewMessageAfterAnotherProgramWroteTheNextNumber) {
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  // The area was opened empty, so its list knows neither file and the post would try number 1.
  put(1, stored_message("other", "one"));
  put(2, stored_message("other", "two"));
  EXPECT_EQ(post(a, "mine"), 3u);
  // Finding 1 taken makes the driver read the directory again. That lists both foreign messages,
  // and with the new one the count is 3.
  EXPECT_EQ(a->message_count, 3u);
  EXPECT_EQ(read_file(file(1)), stored_message("other", "one"));
  EXPECT_EQ(close_area(a), 0);
}

// The existence test is skipped while the area is locked, so only the
// exclusive create stands between a new message and a file just written.
TEST_F(MsgArea, NewMessageNeverTruncatesAFileThatAppearedMeanwhile) {
  // The second file is empty: too short to be listed as a message, but its name must still keep
  // number 2 from being used.
  const std::string others[] = {stored_message("other", "two"), ""};
  for (const std::string& other : others) {
    std::filesystem::remove_all(path_);
    AreaHandle* a = open();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(post(a, "one"), 1u);
    a->locked = 1;
    write_file(path_ + "/2.MSG", other);  // in another letter case, too
    // Number 2 is tried first and refused, whatever the letter case of the file that holds it, so
    // the message moves on to 3.
    EXPECT_EQ(post(a, "mine"), 3u);
    EXPECT_EQ(read_file(path_ + "/2.MSG"), other);
    EXPECT_NE(read_file(file(3)).find("mine"), std::string::npos);
    a->locked = 0;
    EXPECT_EQ(close_area(a), 0);
  }
}

// Until its write, a new message is no file any reader lists; the write
// gives it the first number still free, whoever took the one it tried.
TEST_F(MsgArea, ANewMessageAppearsWholeUnderTheFirstFreeNumber) {
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  for (const std::string& name : testsupport::list_dir(path_))
    EXPECT_EQ(name.find(".msg"), std::string::npos) << name;
  // Number 1, which the open message meant to take, is now used by somebody else.
  write_file(path_ + "/1.MSG", stored_message("other", "one"));
  MsgHeader h = local_header();
  ASSERT_EQ(write_message(m, 0, &h, "mine", 4, 4, 0, nullptr), 0);
  // The open had set the current number to 1. The write moved it to 2 together with the list, so
  // that relative opens start from the number really taken.
  EXPECT_EQ(a->current_number, 2u);
  EXPECT_EQ(a->highest_number, 2u);
  EXPECT_EQ(uid_to_number(a, 2, UID_EXACT), 2u);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(testsupport::list_dir(path_), (std::vector<std::string>{"1.MSG", "2.msg"}));
  EXPECT_NE(read_file(file(2)).find("mine"), std::string::npos);

  // Closed without a write, it leaves nothing and its number is free.
  m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(testsupport::list_dir(path_), (std::vector<std::string>{"1.MSG", "2.msg"}));
  // The message closed without a write had been listed as 3 while it was open; its close must take
  // that number out of the list again.
  EXPECT_EQ(post(a, "three"), 3u);
  EXPECT_EQ(close_area(a), 0);
}

// A killed poster's file is removed by the next post, a live poster's never.
TEST_F(MsgArea, OnlyTheFilesOfPostersThatAreGoneAreRemoved) {
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  // The name fits the pattern the driver uses for temporary files. No process holds a lock on it,
  // which is how a leftover is told from a message still being written.
  const std::string leftover = path_ + "/~post99-1.tmp";
  write_file(leftover, stored_message("killed", "half"));
  MsgHandle* live = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(live, nullptr);
  EXPECT_FALSE(testsupport::exists(leftover));
  // The one file left is the live message, whose generated name the test can learn only from the
  // directory.
  ASSERT_EQ(testsupport::list_dir(path_).size(), 1u);
  const std::string live_file = testsupport::list_dir(path_)[0];

  AreaHandle* other = open();
  ASSERT_NE(other, nullptr);
  // This post looks for leftovers too and must pass over the live file because it is locked. It
  // takes number 1 since the live message has not been named yet.
  EXPECT_EQ(post(other, "other"), 1u);
  EXPECT_TRUE(testsupport::exists(path_ + "/" + live_file));
  EXPECT_EQ(close_area(other), 0);

  MsgHeader h = local_header();
  ASSERT_EQ(write_message(live, 0, &h, "live", 4, 4, 0, nullptr), 0);
  // The live message meant to be 1, finds it taken by the other handle and becomes 2.
  EXPECT_EQ(a->current_number, 2u);
  EXPECT_EQ(close_message(live), 0);
  EXPECT_EQ(testsupport::list_dir(path_), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(close_area(a), 0);
}

// Without exclusive links or renames the file is made under its number and
// filled there, as it always was.
TEST_F(MsgArea, WithoutExclusiveNamingTheMessageIsMadeInPlace) {
  AreaHandle* a = area_with("one");
  ASSERT_NE(a, nullptr);
  platform::faults::disarm();  // counts from here
  // Naming a new message takes up to two calls counted as kRename. Both are refused here, with two
  // different errors that each have to count as "not supported" and not as a failed post.
  platform::faults::arm({platform::faults::Kind::kRename, 1, EPERM});
  platform::faults::arm({platform::faults::Kind::kRename, 2, EINVAL});
  EXPECT_EQ(post(a, "two"), 2u);
  EXPECT_EQ(platform::faults::calls(platform::faults::Kind::kRename), 2);
  platform::faults::disarm();
  EXPECT_EQ(testsupport::list_dir(path_), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_NE(read_file(file(2)).find("two"), std::string::npos);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, DeleteKeepsListAndDirectoryInStep) {
  AreaHandle* a = open_holding({2, 5, 9});
  ASSERT_NE(a, nullptr);
  // Deleting the last message lowers the highest number to the next one listed, 5.
  EXPECT_EQ(delete_message(a, 9), 0);
  EXPECT_FALSE(testsupport::exists(file(9)));
  EXPECT_EQ(a->message_count, 2u);
  EXPECT_EQ(a->highest_number, 5u);

  // A number that was never listed is refused without any change to the list.
  EXPECT_EQ(delete_message(a, 7), -1);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(a->message_count, 2u);

  // Another program removed the file first: the delete fails, the list follows.
  std::filesystem::remove(file(5));
  EXPECT_EQ(delete_message(a, 5), -1);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_EQ(a->message_count, 1u);
  EXPECT_EQ(a->highest_number, 2u);
  EXPECT_EQ(uid_to_number(a, 5, UID_EXACT), 0u);
  // The highest number is down to 2, so deleted numbers above it are given out again.
  EXPECT_EQ(post(a, "next"), 3u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, HighWaterMessageIsWrittenOnCloseAndReadBack) {
  AreaHandle* a = open(ECHO);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get_high_water(a), 0u) << "no message 1 yet";
  // The mark is only kept in memory at this point; message 1 comes into being when the area is
  // closed.
  EXPECT_EQ(set_high_water(a, 5), 0);
  EXPECT_EQ(close_area(a), 0);

  std::string bytes = read_file(file(1));
  // The text after the 190-byte header is 177 bytes long, 367 bytes in all.
  ASSERT_EQ(bytes.size(), STORED_HEADER_SIZE + 177);
  const std::string name = "-=|\xFFSquishMail\xFF|=-";
  // The name is 18 characters and its NUL makes 19. It stands in both the "from" and the "to"
  // field, at 0 and 36, and the subject follows at 72.
  EXPECT_EQ(bytes.substr(0, 19), name + '\0');
  EXPECT_EQ(bytes.substr(36, 19), name + '\0');
  EXPECT_EQ(bytes.substr(72, 17), std::string("High wadda' mark") + '\0');
  // The mark itself is the 16-bit little-endian word at offset 184 of the header.
  EXPECT_EQ(bytes.substr(184, 2), le16(5));
  EXPECT_EQ(bytes.substr(186, 2), le16(0x010D));
  EXPECT_EQ(bytes.substr(164, 12), std::string(12, '\0'));
  EXPECT_EQ(bytes.substr(STORED_HEADER_SIZE), std::string(HIGH_WATER_TEXT, 177));

  a = open(ECHO, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get_high_water(a), 5u);
  // Message 1 holds the mark, so the first real message is 2.
  EXPECT_EQ(post(a, "after"), 2u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, DeletingAtOrBelowTheMarkLowersIt) {
  AreaHandle* a = echo_area_with(4, 4);  // 2 to 5
  ASSERT_NE(a, nullptr);
  // Message 5 lies above the mark of 4, so the mark stays. Deleting 3, which is not above it,
  // moves the mark down to 2, the message before the deleted one.
  EXPECT_EQ(delete_message(a, 5), 0);
  EXPECT_EQ(get_high_water(a), 4u) << "above the mark: unchanged";
  EXPECT_EQ(delete_message(a, 3), 0);
  EXPECT_EQ(get_high_water(a), 2u);
  EXPECT_EQ(close_area(a), 0);

  // Opening the area again shows that the lowered mark was also written to message 1, not just
  // kept in the handle.
  a = open(ECHO, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get_high_water(a), 2u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, HighWaterLookUpIsNoMoveThroughTheArea) {
  AreaHandle* a = echo_area_with(3, 1);  // 2 to 4
  ASSERT_NE(a, nullptr);
  // Makes 3 the current message, the position that the look-up below must leave alone.
  MsgHandle* m = open_message(a, OPEN_READ, 3);
  ASSERT_NE(m, nullptr);
  close_message(m);
  EXPECT_EQ(delete_message(a, 2), 0);  // reads the mark from message 1
  EXPECT_EQ(a->current_number, 3u);
  // From 3 the next message is 4. Had reading the mark made message 1 current, this would have
  // opened 3 again.
  m = open_message(a, OPEN_READ, NUMBER_NEXT);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a->current_number, 4u);
  close_message(m);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, MarkNeverReplacesARealMessageOne) {
  AreaHandle* a = open(PLAIN);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(post(a, "a real message"), 1u);
  std::string before = read_file(file(1));
  // Setting the mark succeeds although the area has no place to store it. The close finds a
  // message in number 1 that is not the high-water message and leaves it as it is.
  EXPECT_EQ(set_high_water(a, 9), 0);
  EXPECT_EQ(close_area(a), 0);
  EXPECT_EQ(read_file(file(1)), before);
}

TEST_F(MsgArea, OpenRefusesMissingDirectoriesAndPathsThatDoNotFit) {
  msgbase_error = MB_OK;
  EXPECT_EQ(open(PLAIN, 0), nullptr);
  EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
  EXPECT_FALSE(testsupport::exists(path_));

  // The stored path holds 79 bytes: the path and the '\' appended to it.
  std::string base = dir_.path() + "/";
  // A path without a trailing '\' needs its length plus 2, one with it the length plus 1, and 80
  // is the limit. So 78 fits without and 79 with the '\', while 79 without and 80 with it both
  // need 81.
  struct Case {
    std::size_t length;
    bool trailing_backslash, fits;
  } cases[] = {{78, false, true}, {79, false, false}, {79, true, true}, {80, true, false}};
  for (const Case& c : cases) {
    // Pads the name to the exact length. The temporary directory's own path must be well below 78
    // bytes, or this unsigned subtraction would wrap.
    std::string p = base + std::string(c.length - base.size() - (c.trailing_backslash ? 1 : 0),
                                       c.fits ? 'f' : 'n');
    if (c.trailing_backslash) p += '\\';
    ASSERT_EQ(p.size(), c.length);
    AreaHandle* a = open_area(p.c_str(), 1, PLAIN);
    EXPECT_EQ(a != nullptr, c.fits) << c.length;
    if (a == nullptr) {
      EXPECT_EQ(msgbase_error, MB_NOT_FOUND);
      // The length has to be tested before the directory is made; otherwise a refused path would
      // leave one behind.
      EXPECT_EQ(testsupport::list_dir(dir_.path()).size(), 0u) << "nothing created";
      continue;
    }
    EXPECT_EQ(post(a, "x"), 1u);
    EXPECT_EQ(close_area(a), 0);
    // The '\' is cut off because the directory was made without regard to it, and the removal
    // keeps the next case's "nothing created" count at 0.
    std::filesystem::remove_all(p.substr(0, p.find_last_not_of('\\') + 1));
  }
}

// Header, kludge lines, control lines and text are four writes. Whichever
// fails or comes up short, the write is reported failed and the new message
// is taken back whole: no file of it stays, and its number is free again.
TEST_F(MsgArea, AFailedWriteOfANewMessageLeavesNoMessage) {
  AreaHandle* a = area_with("kept");
  ASSERT_NE(a, nullptr);
  const std::string kept = read_file(file(1));
  MsgHeader h = addressed_header();
  struct Fault {
    const char* what;
    int error;
  } faults[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"short", 0}};
  for (const Fault& f : faults) {
    int failures = 0;
    // The failing write moves on by one each round until a round makes fewer writes than `nth`.
    // That round succeeds and ends the loop, so with four writes it is the fifth.
    for (int nth = 1; nth < 20; ++nth) {
      SCOPED_TRACE(std::string(f.what) + " at write " + std::to_string(nth));
      MsgHandle* m = open_message(a, OPEN_CREATE, 0);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(a->current_number, 2u) << "the number of a message taken back is given again";
      fail_write(nth, f.error);
      std::int16_t result = write_message(
          m, 0, &h, "text", 4, 4, static_cast<std::uint32_t>(kControl.size()), kControl.c_str());
      // Saved at once, before the calls below can change the error word.
      std::uint16_t error = msgbase_error;
      // Tells a round in which the fault struck from one in which the message was complete before
      // the nth write came.
      bool fired = platform::faults::calls(platform::faults::Kind::kWrite) >= nth;
      platform::faults::disarm();
      if (!fired) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(close_message(m), 0);
        break;
      }
      ++failures;
      EXPECT_EQ(result, -1);
      EXPECT_EQ(error, MB_WRITE_FAILED);
      EXPECT_EQ(a->message_count, 1u);
      EXPECT_EQ(a->highest_number, 1u);
      EXPECT_EQ(testsupport::list_dir(path_), std::vector<std::string>{"1.msg"});
      // The handle still closes, and nothing more reaches the disk through it.
      EXPECT_EQ(write_message(m, 1, nullptr, "more", 4, 4, 0, nullptr), -1);
      EXPECT_EQ(msgbase_error, MB_WRITE_FAILED);
      EXPECT_EQ(testsupport::list_dir(path_), std::vector<std::string>{"1.msg"});
      EXPECT_EQ(close_message(m), 0);
    }
    EXPECT_EQ(failures, 4);
    EXPECT_EQ(a->message_count, 2u);
    // Removes the message of the successful round, so that the next kind of fault starts again
    // with number 2 free.
    ASSERT_EQ(delete_message(a, 2), 0);
  }
  EXPECT_EQ(close_area(a), 0);
  EXPECT_EQ(read_file(file(1)), kept);
}

// A write of no bytes is no transfer: it succeeds without a file, as
// through a handle whose new message a failed write took back.
TEST_F(MsgArea, WritingNoBytesNeedsNoFile) {
  AreaHandle* a = area_with("kept");
  ASSERT_NE(a, nullptr);
  MsgHeader plain = local_header();
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  fail_write(1, ENOSPC);
  // This failure takes the new message back and leaves the handle without a file, which the two
  // writes below rely on.
  EXPECT_EQ(write_message(m, 0, &plain, "text", 4, 4, 0, nullptr), -1);
  platform::faults::disarm();
  // Nothing is to be transferred, so the missing file does not matter. The next call has 4 bytes
  // to write and fails.
  EXPECT_EQ(write_message(m, 0, nullptr, "", 0, 0, 0, nullptr), 0);
  EXPECT_EQ(write_message(m, 0, nullptr, "more", 4, 4, 0, nullptr), -1);
  EXPECT_EQ(testsupport::list_dir(path_), std::vector<std::string>{"1.msg"});
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, OnlyAMessageThisHandleCreatedIsTakenBack) {
  MsgHeader plain = local_header();
  AreaHandle* a = area_with("one", &plain);
  ASSERT_NE(a, nullptr);

  // A later write that fails takes back what the first one stored, too.
  MsgHandle* m = open_message(a, OPEN_CREATE, 0);
  ASSERT_NE(m, nullptr);
  // The message has its number and is listed by now, so taking it back means removing 2.msg and
  // not just a temporary file.
  ASSERT_EQ(write_message(m, 0, &plain, "two", 3, 3, 0, nullptr), 0);
  EXPECT_EQ(a->message_count, 2u);
  // An append without a header or control lines starts with the text, so the first write is the
  // one to fail.
  fail_write(1, ENOSPC);
  EXPECT_EQ(write_message(m, 1, nullptr, " more", 5, 5, 0, nullptr), -1);
  platform::faults::disarm();
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(a->message_count, 1u);
  EXPECT_FALSE(testsupport::exists(file(2)));

  // A message opened by its number was not made by the handle: it stays.
  m = open_message(a, OPEN_CREATE, 1);
  ASSERT_NE(m, nullptr);
  // This header needs no kludge lines, so write 1 is the stored header and write 2 the text. The
  // header stays on disk, which is why the file ends up at exactly 190 bytes.
  fail_write(2, ENOSPC);
  EXPECT_EQ(write_message(m, 0, &plain, "replaced", 8, 8, 0, nullptr), -1);
  platform::faults::disarm();
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(a->message_count, 1u);
  EXPECT_EQ(read_file(file(1)).size(), STORED_HEADER_SIZE);
  // Number 2 was freed when the failed message was taken back, so it is used again.
  EXPECT_EQ(post(a, "three"), 2u);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, ShortReadOfTheHeaderIsAFileError) {
  make_dir();
  write_file(file(4), stored_message("x", "body"));
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  MsgHandle* m = open_message(a, OPEN_READ, 4);
  ASSERT_NE(m, nullptr);
  // The file is cut after the open because the scan would have skipped one shorter than 190 bytes.
  // The header read then gets 100 bytes, and a short transfer counts as a failure.
  std::filesystem::resize_file(file(4), 100);
  MsgHeader h;
  EXPECT_EQ(read_message(m, &h, 0, 0, nullptr, 0, nullptr), ALL_ONES);
  EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
  EXPECT_EQ(close_message(m), 0);
  EXPECT_EQ(close_area(a), 0);
}

TEST_F(MsgArea, DriverOperationsTestTheirHandlesToo) {
  AreaHandle* a = open();
  ASSERT_NE(a, nullptr);
  MsgHandle wrong;
  wrong.area = a;
  // The area pointer is good and only the id is wrong, so it is the id test that has to catch this
  // handle.
  wrong.id = AREA_ID;
  // Calls go straight through the area's table, past the public wrappers, so what is tested is the
  // driver's own check of its handles.
  const AreaOps& ops = *a->ops;
  // The error word is cleared before each call, so that MB_BAD_HANDLE from the call before cannot
  // pass for this one's.
  msgbase_error = MB_OK;
  EXPECT_EQ(ops.close_message(&wrong), -1);
  EXPECT_EQ(msgbase_error, MB_BAD_HANDLE);
  msgbase_error = MB_OK;
  EXPECT_EQ(ops.read_message(&wrong, nullptr, 0, 0, nullptr, 0, nullptr), ALL_ONES);
  EXPECT_EQ(msgbase_error, MB_BAD_HANDLE);
  msgbase_error = MB_OK;
  // This operation returns 0 even for a bad handle, so the error word is the only sign of the
  // refusal.
  EXPECT_EQ(ops.set_text_position(&wrong, 3), 0);
  EXPECT_EQ(msgbase_error, MB_BAD_HANDLE);
  msgbase_error = MB_OK;
  EXPECT_EQ(ops.close_area(nullptr), -1);
  EXPECT_EQ(msgbase_error, MB_BAD_HANDLE);
  EXPECT_EQ(close_area(a), 0);
}

}  // namespace
}  // namespace msgbase
