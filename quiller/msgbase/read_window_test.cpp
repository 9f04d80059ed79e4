// The read-ahead window: every read gives what a read of the file gives, at
// the edges of its piece and of the file, in fewer calls.
#include "quiller/msgbase/read_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "testsupport/testsupport.h"

namespace msgbase {
namespace {

using testsupport::TempDir;

constexpr std::size_t kWindow = 64;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

struct Read {
  std::uint64_t offset;
  std::size_t n;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::write_file(path, bytes);
    auto f = platform::File::open(path, platform::OpenMode::kRead);
    ASSERT_TRUE(f.ok());
    file = std::move(*f);
  }
  // What the file itself gives for the read.
  std::string direct(const Read& r) {
    std::string out(r.n, '\0');
    auto got = file.read_at(r.offset, out.data(), r.n);
    out.resize(got.ok() ? *got : 0);
    return out;
  }
  std::string through(ReadWindow& w, const Read& r) {
    std::string out(r.n, '\0');
    auto got = w.read_at(file, r.offset, out.data(), r.n);
    out.resize(got.ok() ? *got : 0);
    return out;
  }

  TempDir dir;
  std::string path = dir.file("data");
  std::string bytes = pattern(1000);
  platform::File file;
};

// One sequence of reads through one window, each compared with the file:
// inside the piece, across its end, larger than the window, backwards, up
// to, across and past the end of the file; with pieces of the whole window
// and with pieces that grow to it from one byte and from a quarter.
TEST_F(Window, EveryReadGivesWhatTheFileGives) {
  const std::vector<Read> reads = {
      {0, 10},    {10, 28},  {38, 26},  {60, 10},  {70, 64}, {134, 65}, {100, 5},  {3, 200},
      {199, 1},   {198, 64}, {190, 70}, {0, 0},    {0, 1},   {936, 64}, {950, 30}, {990, 20},
      {1000, 4},  {999, 64}, {960, 1},  {1000, 0}, {1200, 8}, {0, 1000}, {500, 64}, {563, 1},
  };
  for (std::size_t first : {kWindow, std::size_t{1}, kWindow / 4}) {
    ReadWindow w(kWindow, first);
    for (const Read& r : reads)
      EXPECT_EQ(through(w, r), direct(r))
          << "offset " << r.offset << ", " << r.n << " bytes, first piece " << first;
  }
}

// Reads in file order cost about one call per window, however small they are.
TEST_F(Window, ReadsInFileOrderShareTheirCalls) {
  ReadWindow w(kWindow);
  platform::faults::disarm();
  std::string all;
  for (std::uint64_t at = 0; at < bytes.size(); at += 12)
    all += through(w, {at, 12});
  EXPECT_EQ(all, bytes);
  EXPECT_LE(platform::faults::calls(platform::faults::Kind::kRead),
            static_cast<int>(bytes.size() / (kWindow - 12) + 1));
}

// The window shows the file as it was read, until it is dropped: the caller
// must drop it whenever the file may have changed.
TEST_F(Window, ADroppedWindowReadsTheFileAgain) {
  ReadWindow w(kWindow);
  EXPECT_EQ(through(w, {0, 4}), bytes.substr(0, 4));
  auto writer = platform::File::open(path, platform::OpenMode::kReadWrite);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write_at(2, "XY", 2).ok());
  EXPECT_EQ(through(w, {0, 4}), bytes.substr(0, 4));
  w.drop();
  EXPECT_EQ(through(w, {0, 4}), bytes.substr(0, 2) + "XY");
}

// A failed fill is the file's failure and leaves no piece behind.
TEST_F(Window, AFailedFillLeavesNoPiece) {
  ReadWindow w(kWindow);
  EXPECT_EQ(through(w, {0, 4}), bytes.substr(0, 4));
  platform::faults::disarm();
  platform::faults::arm({platform::faults::Kind::kRead, 1, 5, false, false});
  char buf[8];
  EXPECT_FALSE(w.read_at(file, 500, buf, sizeof buf).ok());
  platform::faults::disarm();
  for (const Read& r : {Read{500, 8}, Read{0, 4}}) EXPECT_EQ(through(w, r), direct(r));
}

}  // namespace
}  // namespace msgbase
