// MSGID serials: each post into an area gets one more than the last, or the
// clock when that is later, whichever of the two area kinds it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

TEST(Serial, ARecordThatIsNotOursLeavesTheClockAndALinkIsNeverFollowed) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.what);
    TempDir t;
    AreaHandle* a = make_area(k, t);
    ASSERT_NE(a, nullptr);
    write_file(t.file(k.record), "not a serial");
    EXPECT_EQ(next_serial(a, 1000), 1000u);
    EXPECT_EQ(read_file(t.file(k.record)), "000003e8\r\n");

#ifndef _WIN32  // symbolic links to files are a POSIX board's
    std::filesystem::remove(t.file(k.record));
    write_file(t.file("elsewhere"), "keep");
    std::filesystem::create_symlink(t.file("elsewhere"), t.file(k.record));
    EXPECT_EQ(next_serial(a, 2000), 2000u);
    EXPECT_NE(msgbase_error, MB_OK);
    EXPECT_EQ(read_file(t.file("elsewhere")), "keep");
#endif
    EXPECT_EQ(close_area(a), 0);
    close_layer();
  }
}

}  // namespace
}  // namespace msgbase
