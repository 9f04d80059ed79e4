// End to end: list, show and check find whether a name is a *.MSG directory
// or a Squish base and say which they took, accept a base named with its
// extension, and refuse a name that is both rather than guess.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "areatool/tests/areatool_run.h"
#include "quiller/msgbase/msg_format.h"
#include "quiller/msgbase/squish_testkit.h"

namespace areatool::test {
namespace {

using namespace msgbase;
using testsupport::TempDir;
using testsupport::write_file;

// A *.MSG message to "InMsg"; the Squish bases hold one to "InSquish", so
// that the output shows which kind was read.
std::string msg_file() {
  StoredHeader h;
  std::strcpy(h.from, "Ann");
  std::strcpy(h.to, "InMsg");
  std::strcpy(h.subject, "Notice");
  std::uint8_t raw[STORED_HEADER_SIZE];
  encode_stored_header(h, raw);
  return std::string(reinterpret_cast<const char*>(raw), sizeof raw) + "Text\r";
}

class AreaKind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* base : {"mail", "both"}) {
      AreaHandle* a = testkit::create_base(t.file(base));
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(testkit::post(a, "Text\r", {}, 0, "InSquish"), 0);
      ASSERT_EQ(close_area(a), 0);
    }
    for (const char* dir : {"net", "both"}) {
      std::filesystem::create_directories(t.file(dir));
      write_file(t.file(dir) + "/1.msg", msg_file());
    }
  }
  testkit::Layer layer;
  TempDir t;
};

TEST_F(AreaKind, IsFoundFromTheNameAndSaid) {
  constexpr const char* kSquish = "\tInSquish\t";
  constexpr const char* kMsg = "\tInMsg\t";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* read;  // what the output must hold, or null for nothing
    std::string err;
  } cases[] = {
      {{"list", "mail"}, 0, kSquish, "areatool: mail: taken as a Squish base\n"},
      {{"list", "net"}, 0, kMsg, "areatool: net: taken as a *.MSG area\n"},
      {{"list", "mail.sqd"}, 0, kSquish, "areatool: mail.sqd: taken as the Squish base mail\n"},
      {{"list", "MAIL.SQI"}, 0, kSquish, "areatool: MAIL.SQI: taken as the Squish base MAIL\n"},
      {{"show", "mail.sqi", "1"}, 0, "To:         InSquish\n",
       "areatool: mail.sqi: taken as the Squish base mail\n"},
      {{"check", "mail.sqd"}, 0, "mail: no problems, 1 message\n",
       "areatool: mail.sqd: taken as the Squish base mail\n"},
      {{"check", "net"}, 0, "net: no problems, 1 message\n",
       "areatool: net: taken as a *.MSG area\n"},
      // Said, nothing is guessed or said back.
      {{"list", "--squish", "mail.sqd"}, 0, kSquish, ""},
      {{"list", "--squish", "both"}, 0, kSquish, ""},
      {{"list", "--msg", "both"}, 0, kMsg, ""},
      {{"show", "--msg", "both", "1"}, 0, "To:         InMsg\n", ""},
      // Message 1 of this echo area is no high-water mark: a *.MSG check.
      {{"check", "--echo", "both"}, 1, "problem: ", ""},
      {{"list", "--msg", "mail"}, 1, nullptr, "areatool: mail: no such directory\n"},
      // Both kinds, or neither.
      {{"list", "both"}, 2, nullptr,
       "areatool: both: is both a *.MSG directory and a Squish base (.sqd/.sqi); say --squish "
       "or --msg\n"},
      {{"show", "both", "1"}, 2, nullptr,
       "areatool: both: is both a *.MSG directory and a Squish base (.sqd/.sqi); say --squish "
       "or --msg\n"},
      {{"check", "both"}, 2, nullptr,
       "areatool: both: is both a *.MSG directory and a Squish base (.sqd/.sqi); say --squish "
       "or --msg\n"},
      {{"list", "nowhere"}, 1, nullptr,
       "areatool: nowhere: no such area: neither a directory nor a Squish base (.sqd/.sqi)\n"},
      {{"check", "nowhere"}, 1, nullptr,
       "areatool: nowhere: no such area: neither a directory nor a Squish base (.sqd/.sqi)\n"},
      {{"list", "nowhere.sqd"}, 1, nullptr,
       "areatool: nowhere.sqd: taken as the Squish base nowhere\n"
       "areatool: nowhere: cannot open the base: its .sqd or .sqi file is missing or not "
       "readable\n"},
  };
  for (const Case& c : cases) {
    const testsupport::RunResult r = areatool(c.args, t.path());
    std::string said;
    for (const std::string& a : c.args) said += a + " ";
    EXPECT_EQ(r.exit_code, c.status) << said << r.err;
    EXPECT_EQ(r.err, c.err) << said;
    if (c.read == nullptr)
      EXPECT_EQ(r.out, "") << said;
    else
      EXPECT_NE(r.out.find(c.read), std::string::npos) << said << r.out;
  }
}

// A directory named like a base's file is a *.MSG area.
TEST_F(AreaKind, ADirectoryWithABasesExtensionIsADirectory) {
  std::filesystem::create_directories(t.file("old.sqd"));
  write_file(t.file("old.sqd") + "/1.msg", msg_file());
  const testsupport::RunResult r = areatool({"list", "old.sqd"}, t.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "areatool: old.sqd: taken as a *.MSG area\n");
  EXPECT_NE(r.out.find("\tInMsg\t"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace areatool::test
