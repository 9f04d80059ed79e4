// MSGID serials: each post into an area gets one more than the last, or the
// clock when that is later, whichever of the two area kinds it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/faults.h"
#include "quiller/msgbase/msgbase.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

struct Kind {
  const char* what;
  std::uint16_t type;
  const char* area;    // under the scratch directory
  const char* record;  // where the last serial is kept
};
constexpr Kind kKinds[] = {
    {"*.MSG", AREA_TYPE_MSG, "net", "net/msgid.ser"},
    {"Squish", AREA_TYPE_SQUISH, "base", "base.ser"},
};

// The layer started, and an area of the kind made in `t`.
AreaHandle* make_area(const Kind& k, const TempDir& t) {
  open_layer({0, 1, 0});
  return open_area(t.file(k.area).c_str(), 1, k.type);
}

TEST(Serial, PostsIntoOneAreaNeverShareOne) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    TempDir t;
    AreaHandle* a = make_area(k, t);
    ASSERT_NE(a, nullptr);
    const std::uint32_t clock = 0x5f000000u;
    EXPECT_EQ(next_serial(a, clock), clock);
    EXPECT_EQ(next_serial(a, clock), clock + 1);
    EXPECT_EQ(next_serial(a, clock - 50), clock + 2) << "a clock set back gives no old serial";
    EXPECT_EQ(read_file(t.file(k.record)), "5f000002\r\n");
    // A second handle, as another poster would have, continues the count.
    AreaHandle* b = open_area(t.file(k.area).c_str(), 0, k.type);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(next_serial(b, clock), clock + 3);
    EXPECT_EQ(next_serial(a, clock + 100), clock + 100);
    EXPECT_EQ(close_area(b), 0);
    EXPECT_EQ(close_area(a), 0);
    close_layer();
  }
}

TEST(Serial, ARecordThatIsNotOursLeavesTheClock) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    TempDir t;
    AreaHandle* a = make_area(k, t);
    ASSERT_NE(a, nullptr);
    write_file(t.file(k.record), "not a serial");
    EXPECT_EQ(next_serial(a, 1000), 1000u);
    EXPECT_EQ(read_file(t.file(k.record)), "000003e8\r\n");
    EXPECT_EQ(close_area(a), 0);
    close_layer();
  }
}

// In the record's place stands what the layer must not write through or
// cannot keep a record in: no serial then, for the clock alone could give
// one out again, and what stands there is left as it was.
TEST(Serial, AnUnusableRecordGivesNoSerial) {
  struct Unusable {
    const char* what;
    void (*make)(const TempDir& t, const std::string& record);
  };
  const Unusable kUnusable[] = {
      {"a directory",
       [](const TempDir&, const std::string& record) {
         std::filesystem::create_directory(record);
       }},
      {"a file with a second name",
       [](const TempDir& t, const std::string& record) {
         write_file(t.file("elsewhere"), "5f000000\r\n");
         std::filesystem::create_hard_link(t.file("elsewhere"), record);
       }},
#ifndef _WIN32  // symbolic links to files are a POSIX board's
      {"a link to a file",
       [](const TempDir& t, const std::string& record) {
         write_file(t.file("elsewhere"), "5f000000\r\n");
         std::filesystem::create_symlink(t.file("elsewhere"), record);
       }},
      {"a link to nothing",
       [](const TempDir& t, const std::string& record) {
         std::filesystem::create_symlink(t.file("elsewhere"), record);
       }},
#endif
  };
  for (const Kind& k : kKinds) {
    for (const Unusable& u : kUnusable) {
      SCOPED_TRACE(std::string(k.what) + ", " + u.what);
      TempDir t;
      AreaHandle* a = make_area(k, t);
      ASSERT_NE(a, nullptr);
      u.make(t, t.file(k.record));
      const std::string elsewhere = read_file(t.file("elsewhere"));
      for (int post = 0; post < 2; ++post) {
        EXPECT_EQ(next_serial(a, 0x5f000000u), std::nullopt);
        EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
      }
      EXPECT_EQ(read_file(t.file("elsewhere")), elsewhere);
      EXPECT_EQ(testsupport::exists(t.file("elsewhere")), !elsewhere.empty())
          << "a dangling link was followed";
      EXPECT_EQ(close_area(a), 0);
      close_layer();
    }
  }
}

// Each host call of the serial's step failing once: no serial, and the
// serial after it still follows the last one given out, so a failure never
// makes a serial come twice.
TEST(Serial, AFailedStepGivesNoSerialAndTheNextStillFollows) {
  using Call = platform::faults::Kind;
  const Call kCalls[] = {Call::kOpen, Call::kLock,     Call::kRead,
                         Call::kWrite, Call::kTruncate, Call::kSync};
  for (const Kind& k : kKinds) {
    for (Call call : kCalls) {
      SCOPED_TRACE(std::string(k.what) + ", call kind " + std::to_string(static_cast<int>(call)));
      TempDir t;
      AreaHandle* a = make_area(k, t);
      ASSERT_NE(a, nullptr);
      const std::uint32_t clock = 0x5f000000u;
      ASSERT_EQ(next_serial(a, clock), clock);
      platform::faults::disarm();
      platform::faults::arm({call, 1, EIO, false, false});
      EXPECT_EQ(next_serial(a, clock), std::nullopt);
      EXPECT_EQ(msgbase_error, MB_FILE_ERROR);
      platform::faults::disarm();
      const std::optional<std::uint32_t> after = next_serial(a, clock);
      ASSERT_TRUE(after.has_value());
      EXPECT_GT(*after, clock);
      EXPECT_EQ(close_area(a), 0);
      close_layer();
    }
  }
}

}  // namespace
}  // namespace msgbase
