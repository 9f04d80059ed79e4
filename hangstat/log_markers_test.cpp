// The fast marker search against the plain one, with markers and lone anchors
// set across every block edge.
#include "hangstat/log_markers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace hangstat {
namespace {

// Runs check() once with each search width this machine runs.
template <class Check>
void EachWidth(Check check) {
  for (const SearchWidth width : kSearchWidths) {
    if (!SearchWidthRuns(width)) continue;
    const UsingSearchWidth use(width);
    ASSERT_EQ(UsedSearchWidth(), width);
    SCOPED_TRACE(::testing::Message() << "width " << static_cast<unsigned>(width));
    check();
  }
}

TEST(LogMarkers, EachWidthThatRunsCanBeChosenAndTheWidestIsUsed) {
  ASSERT_TRUE(SearchWidthRuns(SearchWidth::k16));
  const SearchWidth widest =
      SearchWidthRuns(SearchWidth::k32) ? SearchWidth::k32 : SearchWidth::k16;
  EXPECT_EQ(UsedSearchWidth(), widest);
  EachWidth([] {});
  EXPECT_EQ(UsedSearchWidth(), widest);
  if (!SearchWidthRuns(SearchWidth::k32)) {
    const UsingSearchWidth use(SearchWidth::k32);
    EXPECT_EQ(UsedSearchWidth(), SearchWidth::k16);
  }
}

// Lines of every length up to two blocks and a bit, each marker placed at
// every position it fits: both searches find it, and agree.
TEST(LogMarkers, EachMarkerIsFoundAtEveryPlaceOfEveryLength) {
  for (const Marker& m : kMarkers) {
    for (std::size_t n = m.text.size(); n <= 2 * kMarkerBlock + 3; ++n) {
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

// The searches over a whole buffer, for all markers and for the events
// alone: each marker at every place of buffers of every length up to four
// blocks, from every start; and against the plain
// search on random buffers, from every start and cut at each place of a
// block at either end.
TEST(LogMarkers, BufferSearchAgreesWithThePlainOneFromEveryStart) {
  EachWidth([] {
    const auto agree = [](std::string_view bytes) {
      for (std::size_t cut = 0; cut <= kMarkerBlock && cut <= bytes.size(); ++cut) {
        for (const std::string_view b : {bytes.substr(cut), bytes.substr(0, bytes.size() - cut)}) {
          for (std::size_t from = 0; from <= b.size() + 1; ++from) {
            ASSERT_EQ(NextMarker(b, from), NextMarkerPlain(b, from))
                << "from " << from << " in [" << b << "]";
            ASSERT_EQ(NextEvent(b, from), NextEventPlain(b, from))
                << "from " << from << " in [" << b << "]";
          }
        }
      }
    };
    for (const Marker& m : kMarkers) {
      for (std::size_t n = m.text.size(); n <= 2 * kMarkerBlock + 3; ++n) {
        for (std::size_t at = 0; at + m.text.size() <= n; ++at) {
          std::string bytes(n, 'x');
          bytes.replace(at, m.text.size(), m.text);
          // Every length already puts the marker at every place of a block.
          for (std::size_t from = 0; from <= n; ++from) {
            const std::size_t want = from <= at + m.anchor ? at + m.anchor : std::string::npos;
            ASSERT_EQ(NextMarker(bytes, from), want) << "from " << from << " in " << bytes;
            ASSERT_EQ(NextEvent(bytes, from), (m.bit & kHasEvent) ? want : std::string::npos)
                << "from " << from << " in " << bytes;
          }
        }
      }
    }
    std::mt19937 random(20);
    const std::string_view pieces[] = {kLeech, kTimeout, kDropped, kBegin, kEnd, kOffLine,
                                       "d!",   "np",     "dr",     "n,",   "En", "-l",
                                       " ",    "\r\n",   "\r",     "\n"};
    int found = 0;
    for (int i = 0; i < 150; ++i) {
      std::string bytes;
      const int count = static_cast<int>(random() % 40);
      for (int k = 0; k < count; ++k) {
        const auto& piece = pieces[random() % std::size(pieces)];
        bytes += piece.substr(0, 1 + random() % piece.size());
      }
      agree(bytes);
      if (NextMarkerPlain(bytes, 0) != std::string_view::npos) ++found;
    }
    EXPECT_GT(found, 40);
  });
}

// The line-end searches against byte-by-byte ones, with CR and LF bytes at
// every place of buffers up to three blocks long, dense and sparse,, from every start.
TEST(LogMarkers, LineEndsAreFoundFromEveryPlace) {
  EachWidth([] {
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    std::mt19937 random(21);
    for (int i = 0; i < 300; ++i) {
      std::string bytes(random() % (3 * kMarkerBlock + 2), 'x');
      for (char& c : bytes) {
        // From dense to sparse, so that whole vectors hold no line end.
        if (random() % (2 + i % 50) == 0) c = "\r\n"[random() % 2];
      }
      for (std::size_t from = 0; from <= bytes.size(); ++from) {
        std::size_t end = from;
        while (end < bytes.size() && !isEnd(bytes[end])) ++end;
        ASSERT_EQ(LineEndFrom(bytes, from), end) << from;
        for (std::size_t p = from; p <= bytes.size(); ++p) {
          std::size_t start = p;
          while (start > from && !isEnd(bytes[start - 1])) --start;
          ASSERT_EQ(LineStartOf(bytes, p, from), start) << from << ' ' << p;
        }
      }
    }
  });
}

}  // namespace
}  // namespace hangstat
