// End to end: what quiller stores in a *.MSG area, and how it reports a
// failure of the area or of the write.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Appends v low byte first, as the message header stores its words: 0x0081 becomes the bytes 81
// 00. Bits above the 16th are dropped.
void put16(std::string& b, unsigned v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}

// Pads with NULs to the fixed width of a header field, so "John Doe" in 36 bytes is followed by 28
// NULs. A string longer than the width would be cut, with no NUL left at its end.
std::string field(const std::string& s, std::size_t width) {
  std::string f = s;
  f.resize(width, '\0');
  return f;
}

std::string dos_form(const std::string& host_path) {
  std::string p = testsupport::with_drive(host_path);
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// Folds ASCII letters only. The result line shows the area path in capitals, so the expected path
// has to be folded the same way.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(Posting, WorkedExampleIsStoredByteForByte) {
  TempDir t;
  // The highest message is 7 and its extension is in capitals; the post must still see it and
  // become 8.msg. The result line gives one number more than the file's, hence 9 here, and 3 for a
  // first post stored as 2.msg.
  std::filesystem::create_directories(t.file("mail/net"));
  write_file(t.file("mail/net/7.MSG"), filler_message());
  write_file(t.file("msg.txt"), "Hello\r\nWorld\r\n");
  const std::string dir = dos_form(t.file("mail")) + "\\net";

  // The serial comes from the clock during the run and can't be predicted, so readings before and
  // after the run bound it.
  std::int64_t before = platform::now_seconds();
  auto r = quiller({"-D" + dir, "-S1:234/5", "-R2:345/6.7", "-P", "-K", "-T", "John Doe", "-J",
                    "Test", "-F", "Ann Smith", "-Cmsg.txt"},
                   t.path());
  std::int64_t after = platform::now_seconds();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(r.out, upper(dir) + " => 9\n");

  std::string stored = read_file(t.file("mail/net/8.msg"));
  const std::string msgid = "\x01MSGID: 1:234/5.0 ";
  std::size_t at = stored.find(msgid);
  ASSERT_NE(at, std::string::npos);
  std::string hex = stored.substr(at + msgid.size(), 8);
  // Checked before the conversion because stoll stops quietly at the first character that is no
  // hex digit, and throws if there is none at the start.
  ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  std::int64_t serial = std::stoll(hex, nullptr, 16);
  EXPECT_GE(serial, before);
  EXPECT_LE(serial, after);

  // Date text and stamps are the local time of the same clock reading.
  platform::LocalTime lt = platform::local_time(serial);
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char date[32];
  // Seconds are rounded down to even, 37 to 36, because the time word below counts in steps of two
  // and both must name the same time.
  std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", lt.day, kMonths[lt.month - 1],
                lt.year % 100, lt.hour, lt.minute, lt.second / 2 * 2);
  // Day in the low 5 bits, then 4 for the month, then years since 1980: 15 March 2024 is 15 + 3*32
  // + 44*512 = 22639. The time word packs likewise: 13:45:37 is 18 + 45*32 + 13*2048 = 28082.
  unsigned date_word = lt.day | lt.month << 5 | (lt.year - 1980) << 9;
  unsigned time_word = lt.second / 2 | lt.minute << 5 | lt.hour << 11;

  // The header is 164 bytes of text fields followed by 13 words, 190 bytes in all. Node and net
  // come from -S and -R, and 0x0081 goes with -P and -K.
  std::string want =
      field("Ann Smith", 36) + field("John Doe", 36) + field("Test", 72) + field(date, 20);
  for (unsigned v :
       {0u, 6u, 5u, 0u, 234u, 345u, date_word, time_word, date_word, time_word, 0u, 0x0081u, 0u})
    put16(want, v);
  // The destination comes first. INTL has no room for a point, so the 7 of 2:345/6.7 goes into
  // TOPT; the sender's point is 0 and gets no such line.
  want += "\x01INTL 2:345/6 1:234/5\r\x01TOPT 7\r";
  want += "\x01 INTL: 2:345/6.7 1:234/5.0\r\r";
  want += msgid + hex + "\r\r";
  want += "Hello\rWorld\r\r--- Quiller v2.1\r * Origin: Unknown (1:234/5.0)\r";
  EXPECT_EQ(stored, want);
}

TEST(Posting, ContentsWithLfOnlyGiveTheSameText) {
  TempDir t;
  write_file(t.file("dos.txt"), "First line\r\nSecond line\r\n\r\nLast\r\n");
  write_file(t.file("unix.txt"), "First line\nSecond line\n\nLast\n");
  ASSERT_EQ(quiller({"-Cdos.txt"}, t.path()).out, ". => 3\n");
  ASSERT_EQ(quiller({"-Cunix.txt"}, t.path()).out, ". => 4\n");
  // The two posts carry different serials, so these are masked before the texts are compared.
  std::string dos = mask_serial(decode_stored(read_file(t.file("2.msg"))).text);
  std::string unix = mask_serial(decode_stored(read_file(t.file("3.msg"))).text);
  EXPECT_EQ(unix, dos);
  // Equality alone would also hold if both posts were wrong in the same way, so one text is
  // checked against the expected lines.
  EXPECT_NE(dos.find("\r\rFirst line\rSecond line\r\rLast\r\r--- "), std::string::npos) << dos;
}

// The stored text length is a 16-bit word: 65535 bytes with the tail is the
// most that can be posted whole.
TEST(Posting, TextMustStayBelow65536Bytes) {
  const std::string tail = "\r--- Quiller v2.1\r * Origin: Unknown \r";  // 38 bytes
  struct Case {
    std::size_t line;
    // A line of 65496 characters, its CR and the 38-byte tail make exactly 65535; one character
    // more is refused.
    bool posted;
  } cases[] = {{65535 - tail.size() - 1, true}, {65535 - tail.size(), false}, {200000, false}};
  for (const Case& c : cases) {
    TempDir t;
    write_file(t.file("big.txt"), std::string(c.line, 'x') + "\r\n");
    auto r = quiller({"-Cbig.txt"}, t.path());
    if (c.posted) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, ". => 3\n");
      std::string text = decode_stored(read_file(t.file("2.msg"))).text;
      // The first empty line ends the control lines, so the size checked here leaves them out.
      std::string body = text.substr(text.find("\r\r") + 2);
      EXPECT_EQ(body.size(), 65535u);
      EXPECT_EQ(body, std::string(c.line, 'x') + "\r" + tail);
    } else {
      EXPECT_EQ(r.exit_code, 1) << c.line;
      EXPECT_EQ(r.out, "\a\aERROR: contents file too large - big.txt\n") << c.line;
      // A refused post leaves nothing behind, neither a message nor a serial record.
      EXPECT_EQ(testsupport::list_dir(t.path()), std::vector<std::string>{"big.txt"});
    }
  }
}

TEST(Posting, MissingAreaNamesItsType) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-Cmsg.txt", "-Dmissing"}, "\a\aERROR: cannot open area - missing (type 129)\n"},
      {{"-Cmsg.txt", "-Dmissing", "-$"}, "\a\aERROR: cannot open area - missing (type 2)\n"},
  };
  for (const Case& c : cases) {
    auto r = quiller(c.args, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
  // The failed open must not create the area it was asked for.
  EXPECT_EQ(testsupport::list_dir(t.path()), std::vector<std::string>{"msg.txt"});
}

TEST(Posting, MessageThatCannotBeCreatedStopsTheRun) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  // The first open is the contents file's; every later one is refused.
  auto r = quiller_with_fault({"-Cmsg.txt", "-S1:2/3"}, t.path(), "open:2:EACCES:always");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\a\aERROR: cannot write to output message in area .\n");
}

// Posts in one second, as hangstat's warnings of one run are, carry
// different MSGIDs: each serial follows the last one given in the area.
TEST(Posting, PostsInOneAreaNeverShareAMsgid) {
  TempDir t;
  std::filesystem::create_directories(t.file("net"));
  write_file(t.file("msg.txt"), "Hello\r\n");
  std::vector<unsigned long> serials;
  for (int i = 1; i <= 4; ++i) {
    auto r = quiller({"-Dnet", "-S1:234/5", "-Cmsg.txt"}, t.path());
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // An echo area: message 1 is kept for the high-water mark.
    const std::string stored = read_file(t.file("net/" + std::to_string(i + 1) + ".msg"));
    const std::string msgid = "\x01MSGID: 1:234/5.0 ";
    std::size_t at = stored.find(msgid);
    ASSERT_NE(at, std::string::npos);
    serials.push_back(std::stoul(stored.substr(at + msgid.size(), 8), nullptr, 16));
  }
  // Strictly rising neighbours mean that no two of the four are equal, even when the clock stood
  // still between posts.
  for (std::size_t i = 1; i < serials.size(); ++i) EXPECT_GT(serials[i], serials[i - 1]);
}

TEST(Posting, FailedWriteIsReportedAndExitsOne) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  // The first write is the MSGID serial's; the message's follow.
  auto r = quiller_with_fault({"-Cmsg.txt"}, t.path(), "write:2:ENOSPC:always");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "\a\aERROR: in writing message.\n");
}

TEST(Posting, UnreadableContentsFileStopsTheRun) {
  // Failing to open the file and failing to read it give the same error line, and both come before
  // anything is created in the area.
  for (const char* plan : {"open:1:EACCES", "read:1:EIO"}) {
    TempDir t;
    write_file(t.file("msg.txt"), "Hello\r\n");
    auto r = quiller_with_fault({"-Cmsg.txt"}, t.path(), plan);
    EXPECT_EQ(r.exit_code, 1) << plan;
    EXPECT_EQ(r.out, "\a\aERROR: cannot open contents file - msg.txt\n") << plan;
    EXPECT_EQ(testsupport::list_dir(t.path()), std::vector<std::string>{"msg.txt"}) << plan;
  }
}

}  // namespace
}  // namespace quiller::test
