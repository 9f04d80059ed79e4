// End to end: create makes an empty Squish base and never replaces a file,
// the example board's base is sound, and wrong usage gives the usage and 2.
#include <gtest/gtest.h>

#include <filesystem>

#include "areatool/tests/areatool_run.h"
#include "quiller/msgbase/squish_testkit.h"

namespace areatool::test {
namespace {

using msgbase::testkit::u16_at;
using msgbase::testkit::u32_at;
namespace at = msgbase::testkit::at;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// An empty base is a 256-byte header in the .sqd file and an .sqi file of no bytes, since there
// are no frames to index.
TEST(Create, MakesAnEmptyBase) {
  TempDir t;
  auto r = areatool({"create", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string data = read_file(t.file("mail.sqd"));
  // Stops the test on a wrong size, because the reads below take fields at fixed offsets within
  // these 256 bytes.
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(u16_at(data, 0), 256u);
  EXPECT_EQ(u32_at(data, at::kCount), 0u);
  // Unique ids start at 1, so the first message stored in the new base gets id 1.
  EXPECT_EQ(u32_at(data, at::kNextUid), 1u);
  EXPECT_EQ(u32_at(data, at::kFirst), 0u);
  // The end of data equals the file size: no frame follows the header yet, and the first one will
  // go at 256.
  EXPECT_EQ(u32_at(data, at::kEnd), 256u);
  EXPECT_EQ(u16_at(data, at::kFrameSize), 28u);
  // Existence is asserted apart from the contents, so that the empty string below is not the only
  // evidence that the file was made.
  EXPECT_TRUE(testsupport::exists(t.file("mail.sqi")));
  EXPECT_EQ(read_file(t.file("mail.sqi")), "");
  // The new base must also open as a Squish base, where having no messages is a success with no
  // output.
  r = areatool({"list", "--squish", "mail"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// Opening a base to create it would empty both files, in whatever case
// their names are written.
TEST(Create, RefusesWhenEitherFileExists) {
  // The line names the file as it exists.
  struct Case {
    std::string area;
    std::vector<std::string> files;
    std::string named;
  } cases[] = {
      {"mail", {"mail.sqd"}, "mail.sqd"},
      {"mail", {"MAIL.SQI"}, "MAIL.SQI"},
      {"mail", {"Mail.Sqd", "mail.sqi"}, "Mail.Sqd"},
      {"squish/LOCAL", {"squish/local.sqd"}, "squish/local.sqd"},
  };
  // Each case gets a directory of its own. The files hold text that is no Squish data, so the
  // refusal rests on their names alone.
  for (const Case& c : cases) {
    TempDir t;
    std::filesystem::create_directory(t.file("squish"));
    for (const std::string& f : c.files) write_file(t.file(f), "keep me");
    auto r = areatool({"create", c.area}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err,
              "areatool: " + c.area + ": " + c.named + " exists already; nothing was changed\n");
    // Counts what is left, to show that no second file was made. The one is the squish directory
    // itself: with Mail.Sqd and mail.sqi the top level holds three entries and squish none, 3 = 1
    // + 2; with squish/local.sqd each level holds one, 2 = 1 + 1.
    EXPECT_EQ(
        testsupport::list_dir(t.path()).size() + testsupport::list_dir(t.file("squish")).size(),
        1 + c.files.size());
    for (const std::string& f : c.files) EXPECT_EQ(read_file(t.file(f)), "keep me");
  }
  TempDir t;
  // A directory that bears the index's name stands in the way just like a file, and create must
  // fail without leaving a lone .sqd behind.
  std::filesystem::create_directories(t.file("mail.sqi"));
  EXPECT_EQ(areatool({"create", "mail"}, t.path()).exit_code, 1);
  EXPECT_FALSE(testsupport::exists(t.file("mail.sqd")));
}

// The error names the missing directory part apart from the area, and create does not make that
// directory itself.
TEST(Create, NeedsItsDirectory) {
  TempDir t;
  auto r = areatool({"create", "nowhere/mail"}, t.path());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "areatool: nowhere/mail: no such directory: nowhere\n");
  EXPECT_EQ(testsupport::list_dir(t.path()).size(), 0u);
}

// The base named by the example board's MSGPATH, as create made it.
TEST(ExampleBoard, HasAnEmptySoundNetmailBase) {
  // The files are reached with forward slashes but the area is given with a backslash, so this
  // also covers a path in DOS form. The report repeats the area as it was typed.
  const std::string board = std::string(BBS_SOURCE_DIR) + "/example";
  EXPECT_EQ(read_file(board + "/MAIL/NETMAIL.sqd").size(), 256u);
  EXPECT_TRUE(testsupport::exists(board + "/MAIL/NETMAIL.sqi"));
  EXPECT_EQ(read_file(board + "/MAIL/NETMAIL.sqi"), "");
  auto r = areatool({"check", "--squish", "MAIL\\NETMAIL"}, board);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "MAIL\\NETMAIL: no problems, 0 messages\n");
}

TEST(Usage, HelpGoesToStandardOutput) {
  TempDir t;
  for (const char* help : {"--help", "-h"}) {
    auto r = areatool({"list", help}, t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, so the usage must be the very first thing
    // printed.
    EXPECT_EQ(r.out.rfind("Usage: areatool list [--squish | --msg] AREA\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
  }
}

TEST(Usage, VersionGoesToStandardOutput) {
  TempDir t;
  auto r = areatool({"--version"}, t.path());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "areatool (HangStat 3.00, Quiller v2.1)\n");
}

TEST(Usage, WrongUsageGivesTheUsageAndStatusTwo) {
  TempDir t;
  // A number may run from 1 to 4294967292, so 0 and 4294967293 probe just outside both ends. A
  // leading dash makes an option of -3 before it is looked at as a number. An empty AREA is told
  // apart from a missing one.
  struct Case {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{}, "no subcommand given"},
      {{"frob", "mail"}, "unknown subcommand 'frob'"},
      {{"list"}, "list takes one AREA"},
      {{"list", "a", "b"}, "list takes one AREA"},
      {{"list", "--bogus", "a"}, "unknown option '--bogus' for list"},
      {{"list", "--echo", "a"}, "unknown option '--echo' for list"},
      {{"check", "--squish", "--echo", "a"}, "--echo applies to *.MSG areas only"},
      {{"show", "--msg", "--squish", "a", "1"}, "--squish and --msg name different kinds of area"},
      {{"create", "--msg", "a"}, "unknown option '--msg' for create"},
      {{"show", "a"}, "show takes AREA and NUMBER"},
      {{"show", "a", "0"}, "NUMBER must be a message number from 1 to 4294967292"},
      {{"show", "a", "4294967293"}, "NUMBER must be a message number from 1 to 4294967292"},
      {{"show", "a", "-3"}, "unknown option '-3' for show"},
      {{"show", "a", "1x"}, "NUMBER must be a message number from 1 to 4294967292"},
      {{"create"}, "create takes one AREA"},
      {{"create", ""}, "AREA must not be empty"},
  };
  for (const Case& c : cases) {
    auto r = areatool(c.args, t.path());
    EXPECT_EQ(r.exit_code, 2) << c.why;
    EXPECT_EQ(r.out, "");
    // The reason must come first, followed at once by the usage, both on stderr.
    EXPECT_EQ(r.err.rfind(std::string("areatool: ") + c.why + "\nUsage: areatool list", 0), 0u)
        << r.err;
  }
  // After "--" an operand may start with a dash.
  auto r = areatool({"list", "--msg", "--", "-mail"}, t.path());
  // Status 1 rather than 2 shows that -mail got through as the name of an area, which then was not
  // found.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "areatool: -mail: no such directory\n");
}

}  // namespace
}  // namespace areatool::test
