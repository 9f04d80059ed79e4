// Several programs posting into one Squish base at the same time. The test
// binary doubles as the posting program: started with SQUISH_TEST_POSTER set
// it posts and exits before any test runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "quiller/msgbase/squish_check.h"
#include "quiller/msgbase/squish_testkit.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

constexpr char kPosterVariable[] = "SQUISH_TEST_POSTER";  // "<count> <tag> <base>"
constexpr int kPosters = 6;
constexpr int kPostsEach = 15;

// Posts "<tag>-1" ... "<tag>-<count>" one program run at a time, as the
// poster does: open, create, one write, close. 0 when every post went in.
int run_poster(const std::string& job) {
  const std::size_t a = job.find(' '), b = job.find(' ', a + 1);
  if (a == std::string::npos || b == std::string::npos) return 2;
  const int count = std::atoi(job.substr(0, a).c_str());
  const std::string tag = job.substr(a + 1, b - a - 1), base = job.substr(b + 1);
  open_layer(LayerConfig{});
  int failures = 0;
  for (int i = 1; i <= count; ++i) {
    AreaHandle* area = testkit::open_base(base);
    if (area == nullptr) {
      ++failures;
      continue;
    }
    if (testkit::post(area, tag + "-" + std::to_string(i)) != 0) ++failures;
    if (close_area(area) != 0) ++failures;
  }
  close_layer();
  return failures == 0 ? 0 : 1;
}

[[maybe_unused]] const bool kPosterRan = [] {
  if (const char* job = std::getenv(kPosterVariable)) std::exit(run_poster(job));
  return false;
}();

TEST(SquishPosters, SeveralProgramsPostingAtOnceLoseNothing) {
  testkit::Layer layer;
  testsupport::TempDir dir;
  const std::string base = dir.file("mail");
  AreaHandle* a = testkit::create_base(base);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(close_area(a), 0);

  std::vector<testsupport::Child> posters;
  for (int p = 0; p < kPosters; ++p) {
    const std::string job = std::to_string(kPostsEach) + " p" + std::to_string(p) + " " + base;
    posters.push_back(
        testsupport::start(platform::self_executable(), {}, dir.path(), {{kPosterVariable, job}}));
  }
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(posters[p].wait(), 0) << "poster p" << p;

  a = testkit::open_base(base);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->message_count, std::uint32_t{kPosters * kPostsEach});
  // Every post once, and each program's posts in the order it made them.
  std::map<std::string, int> last;
  int seen = 0;
  for (const std::string& text : testkit::all_texts(a)) {
    const std::size_t dash = text.find('-');
    ASSERT_NE(dash, std::string::npos) << text;
    const int n = std::atoi(text.substr(dash + 1).c_str());
    EXPECT_EQ(n, last[text.substr(0, dash)] + 1) << text;
    last[text.substr(0, dash)] = n;
    ++seen;
  }
  EXPECT_EQ(seen, kPosters * kPostsEach);
  ASSERT_EQ(close_area(a), 0);
  const CheckReport r = check_squish_base(base);
  EXPECT_TRUE(r.problems.empty()) << ::testing::PrintToString(r.problems);
}

}  // namespace
}  // namespace msgbase
