// The fast marker search against the plain one, with markers and lone anchors
// set across every block edge.
#include "hangstat/log_markers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hangstat {
namespace {

// Lines of every length up to four blocks and a bit, each marker placed at
// every position it fits: both searches find it, and agree.
TEST(LogMarkers, EachMarkerIsFoundAtEveryPlaceOfEveryLength) {
  for (const Marker& m : kMarkers) {
    for (std::size_t n = m.text.size(); n <= 4 * kMarkerBlock + 3; ++n) {
      for (std::size_t at = 0; at + m.text.size() <= n; ++at) {
        std::string line(n, 'x');
        line.replace(at, m.text.size(), m.text);
        SCOPED_TRACE(line);
        EXPECT_EQ(MarkersIn(line), MarkersInPlain(line));
        EXPECT_NE(MarkersIn(line) & m.bit, 0u);
      }
    }
  }
}

// An anchor pair alone, or a marker cut short by the line's end, is no marker.
TEST(LogMarkers, AnchorWithoutItsMarkerAndMarkerCutByTheEndAreNone) {
  for (const Marker& m : kMarkers) {
    const std::string_view anchor = m.text.substr(m.anchor, 2);
    for (std::size_t n = 2; n <= 3 * kMarkerBlock + 2; ++n) {
      for (std::size_t at = 0; at + 2 <= n; ++at) {
        std::string line(n, 'x');
        line.replace(at, 2, anchor);
        EXPECT_EQ(MarkersIn(line), 0u) << line;
      }
      // The marker running past the end of the line by one byte.
      if (n + 1 >= m.text.size()) {
        std::string line(n + 1 - m.text.size(), 'x');
        line += m.text.substr(0, m.text.size() - 1);
        EXPECT_EQ(MarkersIn(line), 0u) << line;
        EXPECT_EQ(MarkersInPlain(line), 0u) << line;
      }
    }
  }
}

// Random lines built from pieces of markers, with a fixed seed.
TEST(LogMarkers, FastSearchAgreesWithThePlainOneOnMixedLines) {
  std::mt19937 random(18);
  const std::string_view pieces[] = {kLeech, kTimeout, kDropped, kBegin,  kEnd, kOffLine,
                                     "d!",   "np",     "dr",     "n,",    "En", "-l",
                                     " ",    "MAX  ",  "\xff",   "Zmodem"};
  int withMarkers = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    const int count = static_cast<int>(random() % 12);
    for (int k = 0; k < count; ++k) {
      const auto& piece = pieces[random() % std::size(pieces)];
      // Cut pieces too, so that markers are broken at every point.
      line += piece.substr(0, 1 + random() % piece.size());
    }
    const unsigned plain = MarkersInPlain(line);
    ASSERT_EQ(MarkersIn(line), plain) << line;
    if (plain != 0) ++withMarkers;
  }
  EXPECT_GT(withMarkers, 1000);
}

}  // namespace
}  // namespace hangstat
