// The markers of a BBS log line and the search that finds them in one pass.
#pragma once

#include <cstddef>
#include <string_view>

namespace hangstat {

inline constexpr std::string_view kLeech = "Attempted Leech Zmodem download!";
inline constexpr std::string_view kTimeout = "Input timeout";
inline constexpr std::string_view kDropped = "Caller dropped carrier";
inline constexpr std::string_view kBegin = "Begin,";
inline constexpr std::string_view kEnd = " MAX  End";
inline constexpr std::string_view kOffLine = "off-line. ";

enum : unsigned {
  kHasLeech = 1,
  kHasTimeout = 2,
  kHasDropped = 4,
  kHasBegin = 8,
  kHasEnd = 16,
  kHasOffLine = 32,
};
// The markers of the events, which open a call's entry; they come first in
// kMarkers.
inline constexpr unsigned kHasEvent = kHasLeech | kHasTimeout | kHasDropped;

// Each marker has an anchor, a pair of neighbouring bytes that ordinary log
// text rarely holds and that no other marker shares.
struct Marker {
  std::string_view text;
  std::size_t anchor;  // position of the anchor pair in the marker
  unsigned bit;
};

inline constexpr Marker kMarkers[] = {
    {kLeech, 30, kHasLeech},     // "d!"
    {kTimeout, 1, kHasTimeout},  // "np"
    {kDropped, 7, kHasDropped},  // "dr"
    {kBegin, 4, kHasBegin},      // "n,"
    {kEnd, 6, kHasEnd},          // "En"
    {kOffLine, 3, kHasOffLine},  // "-l"
};
inline constexpr std::size_t kMarkerCount = std::size(kMarkers);
inline constexpr std::size_t kEventCount = 3;

// The searches look at up to this many positions at a time (two vectors of
// the widest width).
inline constexpr std::size_t kMarkerBlock = 64;

// The vector widths of the buffer searches (NextMarker, NextEvent, LineEndFrom,
// LineStartOf), in bytes. Every machine runs k16; k32 needs AVX2. The widest
// one the machine runs is used from the start; all give the same answers.
enum class SearchWidth : unsigned { k16 = 16, k32 = 32 };
inline constexpr SearchWidth kSearchWidths[] = {SearchWidth::k16, SearchWidth::k32};
bool SearchWidthRuns(SearchWidth width);
SearchWidth UsedSearchWidth();
// Makes the buffer searches use `width`, or k16 when the machine does not
// run it (tests try each one).
void UseSearchWidth(SearchWidth width);

// Uses a width for as long as it lives, then the one used before.
class UsingSearchWidth {
 public:
  explicit UsingSearchWidth(SearchWidth width) : before_(UsedSearchWidth()) {
    UseSearchWidth(width);
  }
  ~UsingSearchWidth() { UseSearchWidth(before_); }
  UsingSearchWidth(const UsingSearchWidth&) = delete;
  UsingSearchWidth& operator=(const UsingSearchWidth&) = delete;

 private:
  SearchWidth before_;
};

// The kHas* bits of the markers the line holds. Every line of a log passes
// through here, most of them holding no marker at all.
unsigned MarkersIn(std::string_view line);

// The same answer by a plain search, marker by marker: what MarkersIn is
// checked against.
unsigned MarkersInPlain(std::string_view line);

// The lowest position p >= from of `bytes` at which the anchor of a whole
// marker stands, or npos. This search runs over whole read buffers, so that
// only the lines that hold a marker are looked at one by one.
std::size_t NextMarker(std::string_view bytes, std::size_t from);

// The same answer by a plain search: what NextMarker is checked against.
std::size_t NextMarkerPlain(std::string_view bytes, std::size_t from);

// The same two for the event markers alone: while no call is open, no other
// marker changes anything, and most of a log is searched for these.
std::size_t NextEvent(std::string_view bytes, std::size_t from);
std::size_t NextEventPlain(std::string_view bytes, std::size_t from);

// The kHas* bits of the whole markers whose anchor stands at position p of
// `bytes` (0 where none does).
unsigned MarkersAtAnchor(std::string_view bytes, std::size_t p);

// The first CR or LF of bytes[from..], or bytes.size() when there is none.
std::size_t LineEndFrom(std::string_view bytes, std::size_t from);
// Where the line holding position p starts: just past the last CR or LF of
// bytes[from, p), or `from` when there is none.
std::size_t LineStartOf(std::string_view bytes, std::size_t p, std::size_t from);

}  // namespace hangstat
