// End to end: the banner, the help text, switch handling and the stops
// before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quiller/tests/stored_message.h"

namespace quiller::test {
namespace {

using testsupport::list_dir;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// Runs the poster with whole argument lists in a temporary directory and checks exit code, output
// and the files left behind. A first post into an area is expected as 2.msg while the result line
// says 3, since post prints one above the highest number for a *.MSG area. Stored messages are
// read back through decode_stored, and mask_serial is applied where the whole text is compared,
// because the MSGID serial is not fixed.
const std::string kHelp =
    "Syntax:\n"
    "QUILLER <args>\n"
    "Args:\t!          = Crash message flag\n"
    "\t$          = Squish base (default=*.MSG)\n"
    "\tC<path>    = Contents file\n"
    "\tD<path>    = Directory (default=current)\n"
    "\tF\"string\"  = From (default=Quiller v2.1)\n"
    "\tH          = Help\n"
    "\tK          = Kill message flag\n"
    "\tJ\"string\"  = subJect\n"
    "\tO\"string\"  = Origin line (default=Unknown)\n"
    " \tP          = Private message flag\n"
    "\tR<address> = Receiving node (zone:net/node.point)\n"
    "\tS<address> = Sending node (zone:net/node.point)\n"
    "\tT\"string\"  = TO (default=All)\n"
    "\tX<path>    = configuration file\n"
    "\n"
    "Retain quotes (\") on arguments that have them.\n"
    "EXAMPLE:\n"
    "  QUILLER -$ -F\"Ann Smith\" -S1:234/5.0 -Cc:\\test.doc -Dc:\\echo\\public\n"
    "  quiller -$ -F \"Ann Smith\" -S1:234/5.0 -C/bbs/test.doc -D/bbs/echo/public   (in a shell)\n";

// post prints this itself and returns 1 rather than calling stop_with, hence the line break before
// the two BEL.
const std::string kIncomplete =
    "\n\a\aERROR: more information needed. Message cannot be created.\n";

// An empty list reaches print_help in run_poster, the others through the H switch. In the last
// list -Z stands after -h: had the run gone on, its warning would follow the help text and the
// comparison would fail.
TEST(CommandLine, HelpTextEndsTheRunWithExitOne) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"-h"}, {"/H"}, {"-P", "-h", "-Z", "-Cmsg.txt"}}) {
    auto r = quiller(args, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, kHelp);
    EXPECT_EQ(r.err, kBanner);
  }
  EXPECT_EQ(list_dir(t.path()), std::vector<std::string>{"msg.txt"});
}

// Both are answered in run_poster before any switch acts, and end with 0 where -H gives 1.
TEST(CommandLine, UnixHelpAndVersionEndWithZero) {
  TempDir t;
  auto r = quiller({"--help"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kHelp);
  r = quiller({"--version"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Quiller v2.1\n");
  EXPECT_TRUE(list_dir(t.path()).empty());
}

// A long option the poster does not know ends it before any switch acts;
// the help and the version are answered wherever they stand. A word after
// F, J, O or T is that switch's value, whatever it starts with.
TEST(CommandLine, LongOptionsAreReadBeforeAnySwitch) {
  const std::string kUsage = "usage: quiller [--dry-run] <args>   (or --help, --version)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of it; empty: not compared
  };
  // The first three lists are refused although usable switches stand beside the unknown word.
  // --Help and --DRY-RUN show that letter case is ignored. In the -F row --sysop-- is the sender's
  // name, so the message is posted.
  const std::vector<Case> cases = {
      {{"--dryrun", "-Cmsg.txt"}, 64, "quiller: unknown option '--dryrun'; " + kUsage},
      {{"-Cmsg.txt", "-Dnet", "--usage"}, 64, "quiller: unknown option '--usage'; " + kUsage},
      {{"--", "-Cmsg.txt", "-Dnet"}, 64, "quiller: unknown option '--'; " + kUsage},
      {{"-P", "--Help", "-Z"}, 0, kHelp},
      {{"-Cmsg.txt", "--version"}, 0, "Quiller v2.1\n"},
      {{"-F", "--sysop--", "-Cmsg.txt", "-Dnet"}, 0, ""},
      {{"-Z", "-Cmsg.txt", "-Dnet", "--DRY-RUN"}, 0, "WARNING: unknown command - Z\n"},
  };
  for (const Case& c : cases) {
    TempDir t;
    write_file(t.file("msg.txt"), "Hello\r\n");
    std::filesystem::create_directories(t.file("net"));
    auto r = quiller(c.args, t.path());
    const std::string said = ::testing::PrintToString(c.args) + ": " + r.out;
    EXPECT_EQ(r.exit_code, c.status) << said;
    if (!c.out.empty()) {
      // A dry run goes on to print the date and a serial of the clock, so only the start of its
      // output is compared; refusals and the help text must match to the end.
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << said;
      if (c.status != 0 || c.out == kHelp) {
        EXPECT_EQ(r.out, c.out) << said;
      }
    }
    // Only the value case posts.
    const bool posts = c.args[0] == "-F";
    // A post leaves two entries in net, 2.msg among them. The dry run leaves none, since post
    // returns before it opens the area.
    EXPECT_EQ(list_dir(t.file("net")).size(), posts ? 2u : 0u) << said;
    if (posts) {
      EXPECT_NE(read_file(t.file("net/2.msg")).find("--sysop--"), std::string::npos);
    }
  }
}

TEST(CommandLine, UnknownArgumentsAreReportedAndPassedOver) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  // -F takes the next argument whatever it is; a trailing -F has none and
  // leaves the sender alone. I, L and E are accepted without a word.
  auto r = quiller(
      {"-Z", "hello", "-FTwo", "Ann Smith", "/p", "-I", "-l", "-Eedit.exe", "-Cmsg.txt", "-", "-F"},
      t.path());
  EXPECT_EQ(r.exit_code, 0);
  // Z is reported without its dash and a lone - as an empty name, both from the default case;
  // hello and the trailing -F are reported whole. None of these stops the run, so the message is
  // still posted.
  EXPECT_EQ(r.out,
            "WARNING: unknown command - Z\n"
            "WARNING: unknown command - hello\n"
            "WARNING: unknown command - \n"
            "WARNING: unknown command - -F\n"
            ". => 3\n");
  StoredMessage m = decode_stored(read_file(t.file("2.msg")));
  EXPECT_EQ(m.from, "Ann Smith");
  EXPECT_EQ(m.to, "ALL");
  EXPECT_EQ(m.subject, "MESSAGE INCOMPLETE");
  EXPECT_EQ(m.attributes, 0x0001);
}

// -JSubject looks as if it carried its value, but J reads the next argument; with none left, the
// default subject stays.
TEST(CommandLine, ValueSwitchesLastOnTheLineChangeNothing) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  auto r = quiller({"-Cmsg.txt", "-!", "-JSubject"}, t.path());
  EXPECT_EQ(r.out, "WARNING: unknown command - -JSubject\n. => 3\n");
  StoredMessage m = decode_stored(read_file(t.file("2.msg")));
  EXPECT_EQ(m.subject, "MESSAGE INCOMPLETE");
  EXPECT_EQ(m.attributes, 0x0002);
  EXPECT_EQ(mask_serial(m.text),
            "\x01MSGID: 0:0/0.0 XXXXXXXX\r\rHello\r\r--- Quiller v2.1\r"
            " * Origin: Unknown \r");
}

// The file and the switches set the same two things. With -x last, the file's directory and
// subject replace those of the line; with -X ahead of them, the switches win. Applying the file at
// one fixed moment would fail one of the two runs.
TEST(CommandLine, ConfigFileActsAtThePlaceOfItsSwitch) {
  TempDir t;
  std::filesystem::create_directory(t.file("first"));
  std::filesystem::create_directory(t.file("second"));
  write_file(t.file("msg.txt"), "Hello\r\n");
  write_file(t.file("poster.cfg"), testsupport::dos_lines({"DIR second", "SUBJECT From file"}));

  // The name is matched without regard to case.
  auto r = quiller({"-Cmsg.txt", "-Dfirst", "-J", "On line", "-xPOSTER.Cfg"}, t.path());
  EXPECT_EQ(r.out, "SECOND => 3\n");
  EXPECT_EQ(decode_stored(read_file(t.file("second/2.msg"))).subject, "From file");

  r = quiller({"-Cmsg.txt", "-Xposter.cfg", "-Dfirst", "-J", "On line"}, t.path());
  EXPECT_EQ(r.out, "FIRST => 3\n");
  EXPECT_EQ(decode_stored(read_file(t.file("first/2.msg"))).subject, "On line");
}

// The exception holds for the exact spelling QUILLER.CFG: quiller.cfg is an error when absent,
// even though an existing file is found in any letter case.
TEST(CommandLine, MissingConfigFileIsSilentOnlyForTheDefaultName) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  struct Case {
    std::string arg;
    int exit_code;
    std::string out;
  } cases[] = {
      {"-XQUILLER.CFG", 0, ". => 3\n"},
      {"-Xquiller.cfg", 1, "\a\aERROR: cannot open config file - quiller.cfg - for reading\n"},
      {"-Xnothere.cfg", 1, "\a\aERROR: cannot open config file - nothere.cfg - for reading\n"},
  };
  for (const Case& c : cases) {
    auto r = quiller({"-Cmsg.txt", c.arg}, t.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arg;
    EXPECT_EQ(r.out, c.out) << c.arg;
  }
}

// A FIFO would hold the poster and a device feed it without end: a
// configuration or contents file must be a regular file.
TEST(CommandLine, FilesThatAreNotRegularFilesAreRefused) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
#ifdef _WIN32
  // Devices there are names in every directory; no directory lists them.
  const std::vector<std::string> names = {"nul", "NUL", "con"};
#else
  // env finds mkfifo on the PATH. A failure here ends the test, because a pipe that was never made
  // would be refused for being absent and prove nothing.
  ASSERT_EQ(testsupport::run("/usr/bin/env", {"mkfifo", "pipe"}, t.path()).exit_code, 0);
  const std::vector<std::string> names = {"pipe", "/dev/null", "/dev/zero"};
#endif
  for (const std::string& name : names) {
    auto r = quiller({"-Cmsg.txt", "-X" + name}, t.path());
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.out, "\a\aERROR: cannot open config file - " + name + " - for reading\n");
    r = quiller({"-C" + name, "-S1:2/3"}, t.path());
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.out, "\a\aERROR: cannot find contents file - " + name + "\n");
  }
}

// Each list breaks one condition of complete: a short address sets incomplete, a blank value
// replaces a good default, or no usable text was read.
TEST(CommandLine, IncompleteMessageIsNotWritten) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  write_file(t.file("blank.txt"), " \r\n\t\r\n");
  write_file(t.file("empty.txt"), "");
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"-Cmsg.txt", "-R2:345"},  // too few parts
           {"-S234/5", "-Cmsg.txt"},
           {"-S1:234/5"},              // no contents file
           {"-Cempty.txt"},            // no text at all
           {"-Cblank.txt"},            // only blanks
           {"-Cmsg.txt", "-T", " "},   // blank receiver
           {"-Cmsg.txt", "-F", ""},    // empty sender
           {"-Cmsg.txt", "-J", "\t"},  // blank subject
           {"-Cmsg.txt", "-D"},        // no directory
       }) {
    auto r = quiller(args, t.path());
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, kIncomplete) << args[0];
  }
  // The refusal comes before the area is opened, so the directory holds just the three input
  // files.
  EXPECT_EQ(list_dir(t.path()), (std::vector<std::string>{"blank.txt", "empty.txt", "msg.txt"}));
}

TEST(CommandLine, MissingContentsFileStopsTheRun) {
  TempDir t;
  std::filesystem::create_directory(t.file("adir"));
  for (const char* name : {"nothere.txt", "adir"}) {
    auto r = quiller({std::string("-C") + name, "-S1:2/3"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, std::string("\a\aERROR: cannot find contents file - ") + name + "\n");
  }
}

// The sender passes from 1:234/5 to the file's 2:250/12.3 in switch order, and two.txt replaces
// the text of one.txt instead of adding to it.
TEST(CommandLine, LastContentsFileAndLastAddressWin) {
  TempDir t;
  write_file(t.file("one.txt"), "One\r\n");
  write_file(t.file("two.txt"), "Two\r\n");
  write_file(t.file("poster.cfg"), testsupport::dos_lines({"SYSTEM 2:250/12.3"}));
  auto r = quiller({"-Cone.txt", "-S1:234/5", "-Xposter.cfg", "-Ctwo.txt", "-R2:250/1"}, t.path());
  EXPECT_EQ(r.out, ". => 3\n");
  StoredMessage m = decode_stored(read_file(t.file("2.msg")));
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 12);
  EXPECT_EQ(m.timesRead, 3);
  // The \x01 stands in a literal of its own because a hex escape takes in all hex digits after it,
  // and the F of FMPT is one. The sender's point 3 gives the FMPT line; both addresses are in zone
  // 2, so there is no INTL line.
  EXPECT_EQ(mask_serial(m.text),
            "\x01"
            "FMPT 3\r\x01MSGID: 2:250/12.3 XXXXXXXX\r\rTwo\r\r--- Quiller v2.1\r"
            " * Origin: Unknown (2:250/12.3)\r");
}

TEST(CommandLine, LongOriginIsCutBeforeTheAddress) {
  TempDir t;
  write_file(t.file("msg.txt"), "Hello\r\n");
  const std::string seventy(70, 'o');
  auto r = quiller({"-Cmsg.txt", "-S1:234/5", "-R1:2/3", "-O", seventy}, t.path());
  EXPECT_EQ(r.out, ". => 3\n");
  std::string text = decode_stored(read_file(t.file("2.msg"))).text;
  // " * Origin: " and 55 characters make 66; with the 11 of the address that
  // is above 76, so the line is cut to 65 and has no blank before it.
  const std::string origin = " * Origin: " + std::string(54, 'o') + "(1:234/5.0)";
  EXPECT_EQ(origin.size(), 76u);
  // Takes the last 77 characters, 76 and the closing CR, so anything stored after the origin line
  // would fail the test.
  EXPECT_EQ(text.substr(text.size() - origin.size() - 1), origin + "\r");
}

}  // namespace
}  // namespace quiller::test
