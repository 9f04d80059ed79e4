// The BBS log scanner.
#include "hangstat/bbs_log.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "hangstat/long_line.h"
#include "hangstat/tally.h"
#include "hangstat/text_files.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"

namespace hangstat {

namespace {

constexpr std::string_view kLeech = "Attempted Leech Zmodem download!";
constexpr std::string_view kTimeout = "Input timeout";
constexpr std::string_view kDropped = "Caller dropped carrier";
constexpr std::string_view kBegin = "Begin,";
constexpr std::string_view kEnd = " MAX  End";
constexpr std::string_view kOffLine = "off-line. ";
constexpr std::string_view kTag = "MAX";

// The off-line line is "<18-character prefix>MAX  <name> off-line. ...": the
// name is cut from the fixed place after the tag up to the marker.
constexpr long kNameOffset = 4;
constexpr long kNameBase = 23;

// The markers a line holds, found in one pass over it. Each marker has an
// anchor, a pair of neighbouring bytes that ordinary log text rarely holds;
// sixteen positions at a time are compared with all six anchors at once, and
// only where an anchor stands is the whole marker compared. Every line of a
// log passes through here, most of them holding no marker at all.
enum : unsigned {
  kHasLeech = 1,
  kHasTimeout = 2,
  kHasDropped = 4,
  kHasBegin = 8,
  kHasEnd = 16,
  kHasOffLine = 32,
};

struct Marker {
  std::string_view text;
  std::size_t anchor;  // position of the anchor pair in the marker
  unsigned bit;
};

constexpr Marker kMarkers[] = {
    {kLeech, 30, kHasLeech},     // "d!"
    {kTimeout, 1, kHasTimeout},  // "np"
    {kDropped, 7, kHasDropped},  // "dr"
    {kBegin, 4, kHasBegin},      // "n,"
    {kEnd, 6, kHasEnd},          // "En"
    {kOffLine, 3, kHasOffLine},  // "-l"
};
constexpr std::size_t kMarkerCount = std::size(kMarkers);

constexpr bool AnchorsDistinct() {
  for (std::size_t a = 0; a < kMarkerCount; ++a) {
    const Marker& m = kMarkers[a];
    if (m.anchor + 2 > m.text.size()) return false;
    for (std::size_t b = 0; b < a; ++b) {
      if (kMarkers[b].text.substr(kMarkers[b].anchor, 2) == m.text.substr(m.anchor, 2))
        return false;
    }
  }
  return true;
}
static_assert(AnchorsDistinct(), "each marker needs an anchor pair of its own");

// The markers whose anchor stands at position p of the line (p + 1 < size).
unsigned MarkersAt(const char* s, std::size_t n, std::size_t p) {
  unsigned found = 0;
  for (const Marker& m : kMarkers) {
    if (s[p] != m.text[m.anchor] || s[p + 1] != m.text[m.anchor + 1] || p < m.anchor) continue;
    const std::size_t start = p - m.anchor;
    if (n - start >= m.text.size() && std::memcmp(s + start, m.text.data(), m.text.size()) == 0) {
      found |= m.bit;
    }
  }
  return found;
}

// Byte vectors of the compiler (plain SIMD instructions where the machine
// has them, ordinary code elsewhere).
constexpr std::size_t kLanes = 16;
using Lanes = unsigned char __attribute__((vector_size(kLanes)));

Lanes Load(const char* at) {
  Lanes v;
  std::memcpy(&v, at, kLanes);
  return v;
}

using Mask = signed char __attribute__((vector_size(kLanes)));  // 0 or -1 per lane

// Lanes where the anchor of marker M starts; the anchor bytes are constants.
template <std::size_t M>
Mask AnchorHits(Lanes first, Lanes second) {
  constexpr unsigned char a = kMarkers[M].text[kMarkers[M].anchor];
  constexpr unsigned char b = kMarkers[M].text[kMarkers[M].anchor + 1];
  return (first == a) & (second == b);
}

template <std::size_t... M>
Mask AllAnchorHits(Lanes first, Lanes second, std::index_sequence<M...>) {
  return (AnchorHits<M>(first, second) | ...);
}

// Anchors starting at positions at .. at + 15; reads the bytes at .. at + 16.
unsigned MarkersInBlock(const char* s, std::size_t n, std::size_t at) {
  const Mask hit =
      AllAnchorHits(Load(s + at), Load(s + at + 1), std::make_index_sequence<kMarkerCount>());
  // Each lane is 0x00 or 0xff: the set bytes of the two halves are the lanes
  // to look at, and most blocks have none.
  std::uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  if ((halves[0] | halves[1]) == 0) return 0;
  unsigned found = 0;
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::uint64_t bits = halves[h]; bits != 0;) {
      const int low = std::countr_zero(bits) / 8;  // byte of the word, from its low end
      bits &= ~(std::uint64_t{0xff} << (8 * low));
      std::size_t byte = static_cast<std::size_t>(low);
      if constexpr (std::endian::native == std::endian::big) byte = 7 - byte;
      found |= MarkersAt(s, n, at + 8 * h + byte);
    }
  }
  return found;
}

unsigned MarkersIn(std::string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  unsigned found = 0;
  if (n < kLanes + 1) {
    for (std::size_t p = 0; p + 1 < n; ++p) found |= MarkersAt(s, n, p);
    return found;
  }
  // Blocks cover every anchor position 0 .. n - 2; the last block is moved
  // back to end at the line's end and may look at some positions twice.
  for (std::size_t at = 0;; at += kLanes) {
    if (at > n - (kLanes + 1)) at = n - (kLanes + 1);
    found |= MarkersInBlock(s, n, at);
    if (at == n - (kLanes + 1)) return found;
  }
}

DayEntry& OpenEntry(Run& run) {
  if (run.day.size() < static_cast<std::size_t>(run.currentEntry)) run.day.resize(run.currentEntry);
  return run.day[run.currentEntry - 1];
}

// Completes the open entry with the caller's name. A full day table is
// folded into the running totals first, so that no call goes uncounted.
void CompleteEntry(Run& run, std::string name) {
  run.callerPending = false;
  OpenEntry(run).name = std::move(name);
  ++run.currentEntry;
  if (run.currentEntry > kMaxDayEntries) {
    FoldDay(run);
    return;
  }
  OpenEntry(run) = DayEntry{};
}

// The events of one line, then the end of the call when the line ends it;
// `name()` cuts the caller's name from the line.
template <class Name>
void ApplyMarkers(Run& run, unsigned found, Name name) {
  if (found == 0) return;
  if (found & (kHasLeech | kHasTimeout | kHasDropped)) {
    DayEntry& e = OpenEntry(run);
    e.name.clear();
    if (found & kHasLeech) {
      e.leeched = 1;
    } else if (found & kHasTimeout) {
      e.timedOut = 1;
    } else {
      e.dropped = 1;
    }
    run.callerPending = true;
  } else if (found & (kHasBegin | kHasEnd)) {
    OpenEntry(run) = DayEntry{};
    run.callerPending = false;
  }
  if (run.callerPending && (found & kHasOffLine)) CompleteEntry(run, name());
}

// Every marker of the table and the tag, for lines longer than the kept bytes.
constexpr std::string_view kAllMarkers[] = {kLeech, kTimeout, kDropped, kBegin,
                                            kEnd,   kOffLine, kTag};
constexpr std::size_t kTagIndex = 6;
constexpr std::size_t kOffLineIndex = 5;
static_assert(kMarkerCount == kTagIndex && kMarkers[kOffLineIndex].text == kOffLine);

void ScanLongBbsLine(Run& run, std::string_view kept, const LongLine& line) {
  unsigned found = 0;
  for (std::size_t i = 0; i < kMarkerCount; ++i) {
    if (line.position(i) > 0) found |= kMarkers[i].bit;
  }
  ApplyMarkers(run, found, [&] {
    const long p = line.position(kTagIndex);
    const long q = line.position(kOffLineIndex);
    return CleanName(line.cut(kept, p + kNameOffset, q - kNameBase));
  });
}

}  // namespace

void ScanBbsLine(Run& run, std::string_view line) {
  ApplyMarkers(run, MarkersIn(line), [line] {
    const long p = Position(line, kTag);
    const long q = Position(line, kOffLine);
    return CleanName(Cut(line, p + kNameOffset, q - kNameBase));
  });
}

void ScanBbsLog(Run& run, std::string_view fileName) {
  if (!FileExists(fileName)) {
    if (!fileName.empty()) SayMissing("MAXLOG", fileName, "cannot be opened");
    return;
  }
  // A line longer than the kept bytes is scanned as it streams past.
  LongLine rest(kAllMarkers, kTagIndex, kNameOffset);
  const bool whole = ForEachPiece(
      run, fileName,
      [&rest](platform::TextReader& in, std::string& line) {
        return in.read_line(line, platform::kKeepBytes, &rest);
      },
      [&run, &rest](std::string_view line) {
        if (!rest.cut_short()) {
          ScanBbsLine(run, line);
          return;
        }
        ScanLongBbsLine(run, line, rest);
        rest.reset();
      });
  if (whole) run.logsRead.emplace_back(fileName);
}

}  // namespace hangstat
