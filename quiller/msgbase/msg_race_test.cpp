// Several posters creating messages in one *.MSG area at the same time lose
// none: each is a copy of this test program started in poster mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

constexpr int kPosters = 6;
constexpr int kMessagesEach = 40;

int run_poster(const char* path, int id) {
  open_layer({0, 1, 0});
  AreaHandle* area = open_area(path, 0, AREA_TYPE_MSG);
  if (area == nullptr) return 2;
  int failures = 0;
  for (int i = 0; i < kMessagesEach; ++i) {
    MsgHeader h;
    std::snprintf(h.from, sizeof h.from, "poster %d", id);
    char text[64];
    int length = std::snprintf(text, sizeof text, "poster %d message %d\r", id, i);
    MsgHandle* m = open_message(area, OPEN_CREATE, 0);
    if (m == nullptr) {
      ++failures;
      continue;
    }
    auto n = static_cast<std::uint32_t>(length);
    if (write_message(m, 0, &h, text, n, n, 0, nullptr) != 0) ++failures;
    if (close_message(m) != 0) ++failures;
  }
  if (close_area(area) != 0) ++failures;
  close_layer();
  return failures == 0 ? 0 : 1;
}

// Poster mode takes over before any test runs.
const struct PosterMode {
  PosterMode() {
    const char* id = std::getenv("MSGBASE_RACE_POSTER");
    const char* path = std::getenv("MSGBASE_RACE_AREA");
    if (id != nullptr && path != nullptr) std::exit(run_poster(path, std::atoi(id)));
  }
} poster_mode;

TEST(MsgRace, PostersWritingAtOnceLoseNoMessage) {
  testsupport::TempDir dir;
  std::string path = dir.file("area");
  std::filesystem::create_directory(path);
  // Start every poster, then wait for each and fail if any of them failed.
  std::vector<testsupport::Child> posters;
  for (int i = 1; i <= kPosters; ++i) {
    posters.push_back(testsupport::start(
        platform::self_executable(), {}, dir.path(),
        {{"MSGBASE_RACE_POSTER", std::to_string(i)}, {"MSGBASE_RACE_AREA", path}}));
  }
  for (int i = 0; i < kPosters; ++i) ASSERT_EQ(posters[i].wait(), 0) << "poster " << i + 1;

  open_layer({0, 1, 0});
  AreaHandle* area = open_area(path.c_str(), 0, AREA_TYPE_MSG);
  ASSERT_NE(area, nullptr);
  constexpr std::uint32_t kTotal = kPosters * kMessagesEach;
  EXPECT_EQ(area->message_count, kTotal);
  EXPECT_EQ(area->highest_number, kTotal);
  std::set<std::string> seen;
  for (std::uint32_t n = 1; n <= kTotal; ++n) {
    MsgHandle* m = open_message(area, OPEN_READ, n);
    ASSERT_NE(m, nullptr) << n;
    MsgHeader h;
    char text[600] = {};
    ASSERT_NE(read_message(m, &h, 0, sizeof text - 1, text, 0, nullptr), ALL_ONES);
    // Each message is whole and by the poster its header names.
    std::string body(text);
    EXPECT_EQ(body.rfind(std::string(h.from) + " message ", 0), 0u) << n << ": " << body;
    seen.insert(body);
    close_message(m);
  }
  EXPECT_EQ(seen.size(), kTotal);
  EXPECT_EQ(close_area(area), 0);
}

}  // namespace
}  // namespace msgbase
