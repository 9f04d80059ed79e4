// End to end: every kind of configuration line, each posted (or refused)
// on its own, with every header field and the whole text checked.
#include <gtest/gtest.h>

#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using testsupport::TempDir;

// Drives the configuration reader with a table: a Case gives the lines of one file, the output
// expected and the message wanted. Want's defaults describe the post that results when no line has
// an effect, so a row states only what its lines change, while the loop still compares the other
// fields and so catches side effects. Rows that end in a refusal are checked by exit code and
// output alone.
struct Want {
  std::string from = "Quiller v2.1";
  std::string to = "ALL";
  std::string subject = "MESSAGE INCOMPLETE";
  std::uint16_t attributes = 0;
  std::uint16_t destNet = 0, destNode = 0;
  std::string kludges = "\x01MSGID: 0:0/0.0 XXXXXXXX\r\r";
  std::string body = "Hello\rWorld\r";
  std::string origin = " * Origin: Unknown ";
};

struct Case {
  const char* what;
  std::vector<std::string> lines;
  // For a refusal it is the whole output.
  std::string out;  // for a post, the warnings before the result line
  Want want;
  bool posted = true;
};

// Takes a plain function pointer, so the lambdas in the table cannot capture; the values they need
// are written out inside them.
Want with(void (*edit)(Want&)) {
  Want w;
  edit(w);
  return w;
}

// With the 8 characters of SUBJECT and its blank this fills exactly 510, so FROM Bob starts the
// second piece and is read as a keyword. It must stand before kCases, which uses it while being
// initialised.
const std::string kLong = std::string(502, 'a');

const Case kCases[] = {
    {"keyword in any case", {"subject Hello"}, "", with([](Want& w) { w.subject = "Hello"; })},
    {"rest value trimmed", {"SUBJECT     Hello   "}, "", with([](Want& w) {
       w.subject = "Hello";
     })},
    {"rest value keeps inner blanks and ';'",
     {"TO John Doe", "FROM Ann  Smith", "SUBJECT Hi; there"},
     "",
     with([](Want& w) {
       w.to = "John Doe";
       w.from = "Ann  Smith";
       w.subject = "Hi; there";
     })},
    {"TAB does not end a keyword", {"FROM\tAnn"}, "WARNING: unknown command - FROM\tAnn\n", {}},
    {"comments, also after blanks", {"; FROM nobody", "  \t;SUBJECT none"}, "", {}},
    {"empty lines have no keyword",
     {"", " \t "},
     "WARNING: unknown command - (null)\nWARNING: unknown command - (null)\n",
     {}},
    {"byte-order mark before the first line",
     {"\xEF\xBB\xBFSUBJECT Hello"},
     "",
     with([](Want& w) { w.subject = "Hello"; })},
    {"unknown keyword", {"BOGUS value"}, "WARNING: unknown command - BOGUS\n", {}},
    {"keywords without their value",
     {"FROM", "SUBJECT   ", "DIR", "SYSTEM @fidonet", "MSGTYPE", "CONTENTS"},
     "WARNING: unknown command - FROM\nWARNING: unknown command - SUBJECT\n"
     "WARNING: unknown command - DIR\nWARNING: unknown command - SYSTEM\n"
     "WARNING: unknown command - MSGTYPE\nWARNING: unknown command - CONTENTS\n",
     {}},
    {"origin cut to 55", {"ORIGIN " + std::string(70, 'o')}, "", with([](Want& w) {
       // No address follows, so all 55 characters stay.
       w.origin = " * Origin: " + std::string(55, 'o') + " ";
     })},
    {"origin as hangstat writes it", {"Origin HangStat  Version 3.00"}, "", with([](Want& w) {
       w.origin = " * Origin: HangStat  Version 3.00 ";
     })},
    {"flags, text after them ignored",
     {"KILL now", "PRIVATE", "crash please"},
     "",
     with([](Want& w) { w.attributes = 0x0083; })},
    {"MAX is read and ignored", {"MAX 50", "EDITOR c:\\ed.exe"}, "", {}},
    {"MSGTYPE other than SQUISH is *.MSG", {"MSGTYPE squish", "MSGTYPE msg"}, "", {}},
    {"MSGTYPE squish", {"MSGTYPE Squish"}, "\a\aERROR: cannot open area - . (type 2)\n", {}, false},
    {"DIR value is one word",
     {"DIR c:\\my mail"},
     "\a\aERROR: cannot open area - c:\\my (type 129)\n",
     {},
     false},
    {"receiver address ends at an at sign", {"RECEIVE 2:345/6.7@fidonet"}, "", with([](Want& w) {
       // The header fields checked hold net and node; zone 2 shows in the INTL line, which appears
       // because the sender's zone is 0, and point 7 in the TOPT line.
       w.destNet = 345;
       w.destNode = 6;
       w.kludges = "\x01INTL 2:345/6 0:0/0\r\x01TOPT 7\r\x01MSGID: 0:0/0.0 XXXXXXXX\r\r";
     })},
    {"sender address, also for the origin line", {"SYSTEM 1:234/5 extra"}, "", with([](Want& w) {
       // INTL names the receiver first, here the unset 0:0/0, then the sender.
       w.kludges = "\x01INTL 0:0/0 1:234/5\r\x01MSGID: 1:234/5.0 XXXXXXXX\r\r";
       w.origin = " * Origin: Unknown (1:234/5.0)";
     })},
    {"sender with too few parts",
     {"SYSTEM 234/5"},
     "\n\a\aERROR: more information needed. Message cannot be created.\n",
     {},
     false},
    {"second CONTENTS replaces the first",
     {"CONTENTS msg.txt", "CONTENTS other.txt"},
     "",
     with([](Want& w) { w.body = "Other\r"; })},
    {"missing CONTENTS file",
     {"CONTENTS none.txt"},
     "\a\aERROR: cannot find contents file - none.txt\n",
     {},
     false},
    {"a line over 510 characters is read as two",
     {"SUBJECT " + kLong + "FROM Bob"},
     "",
     with([](Want& w) {
       w.subject = std::string(71, 'a');  // the stored field keeps 71
       w.from = "Bob";
     })},
};

TEST(ConfigKeywords, EachLineKindHasItsEffect) {
  for (const Case& c : kCases) {
    // A new directory for each row keeps the number at 2.msg and the files of one row out of the
    // next.
    TempDir t;
    testsupport::write_file(t.file("msg.txt"), "Hello\r\nWorld\r\n");
    testsupport::write_file(t.file("other.txt"), "Other\r\n");
    testsupport::write_file(t.file("poster.cfg"), testsupport::dos_lines(c.lines));
    // -C comes first, so a CONTENTS line in the file replaces a text that is already there.
    auto r = quiller({"-Cmsg.txt", "-Xposter.cfg"}, t.path());
    if (!c.posted) {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.out, c.out + ". => 3\n") << c.what;
    StoredMessage m = decode_stored(testsupport::read_file(t.file("2.msg")));
    EXPECT_EQ(m.from, c.want.from) << c.what;
    EXPECT_EQ(m.to, c.want.to) << c.what;
    EXPECT_EQ(m.subject, c.want.subject) << c.what;
    EXPECT_EQ(m.attributes, c.want.attributes) << c.what;
    EXPECT_EQ(m.destNet, c.want.destNet) << c.what;
    EXPECT_EQ(m.destNode, c.want.destNode) << c.what;
    EXPECT_EQ(mask_serial(m.text),
              c.want.kludges + c.want.body + "\r--- Quiller v2.1\r" + c.want.origin + "\r")
        << c.what;
  }
}

}  // namespace
}  // namespace quiller::test
