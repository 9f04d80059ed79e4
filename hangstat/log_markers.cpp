// The marker search: sixteen anchor positions at a time are compared with all
// six anchors at once, and only where an anchor stands is the whole marker
// compared.
#include "hangstat/log_markers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace hangstat {

namespace {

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
constexpr std::size_t kLanes = kMarkerBlock;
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

// Calls visit(p) for each position p = at .. at + 15 where an anchor starts,
// in order, until it gives true; reads the bytes at .. at + 16. True when a
// visit did.
template <class Visit>
bool VisitAnchors(const char* s, std::size_t at, Visit visit) {
  const Mask hit =
      AllAnchorHits(Load(s + at), Load(s + at + 1), std::make_index_sequence<kMarkerCount>());
  // Each lane is 0x00 or 0xff: the set bytes of the two halves are the lanes
  // to look at, and most blocks have none.
  std::uint64_t halves[2];
  std::memcpy(halves, &hit, sizeof halves);
  if ((halves[0] | halves[1]) == 0) return false;
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::uint64_t bits = halves[h]; bits != 0;) {
      const int low = std::countr_zero(bits) / 8;  // byte of the word, from its low end
      bits &= ~(std::uint64_t{0xff} << (8 * low));
      std::size_t byte = static_cast<std::size_t>(low);
      if constexpr (std::endian::native == std::endian::big) byte = 7 - byte;
      if (visit(at + 8 * h + byte)) return true;
    }
  }
  return false;
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// The CR and LF lanes of s[at .. at + 15] as the two halves' set bytes, the
// lower positions in the lower bytes of each half.
bool LineEnds(const char* s, std::size_t at, std::uint64_t (&halves)[2]) {
  const Lanes v = Load(s + at);
  const Mask end = (v == '\r') | (v == '\n');
  std::memcpy(halves, &end, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

constexpr bool kLittle = std::endian::native == std::endian::little;

}  // namespace

std::size_t LineEndFrom(std::string_view bytes, std::size_t from) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t at = from;
  if constexpr (kLittle) {
    std::uint64_t halves[2];
    for (; at + kLanes <= n; at += kLanes) {
      if (!LineEnds(s, at, halves)) continue;
      if (halves[0] != 0) return at + std::countr_zero(halves[0]) / 8;
      return at + 8 + std::countr_zero(halves[1]) / 8;
    }
  }
  while (at < n && !IsLineEnd(s[at])) ++at;
  return at;
}

std::size_t LineStartOf(std::string_view bytes, std::size_t p, std::size_t from) {
  const char* s = bytes.data();
  std::size_t at = p;
  if constexpr (kLittle) {
    std::uint64_t halves[2];
    for (; at >= from + kLanes; at -= kLanes) {
      if (!LineEnds(s, at - kLanes, halves)) continue;
      if (halves[1] != 0) return at - std::countl_zero(halves[1]) / 8;
      return at - 8 - std::countl_zero(halves[0]) / 8;
    }
  }
  while (at > from && !IsLineEnd(s[at - 1])) --at;
  return at;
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
    VisitAnchors(s, at, [&](std::size_t p) {
      found |= MarkersAt(s, n, p);
      return false;
    });
    if (at == n - (kLanes + 1)) return found;
  }
}

unsigned MarkersInPlain(std::string_view line) {
  unsigned found = 0;
  for (const Marker& m : kMarkers) {
    if (line.find(m.text) != std::string_view::npos) found |= m.bit;
  }
  return found;
}

std::size_t NextMarker(std::string_view bytes, std::size_t from) {
  const char* s = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t at = from;
  std::size_t found = std::string_view::npos;
  const auto whole = [&](std::size_t p) {
    if (MarkersAt(s, n, p) == 0) return false;
    found = p;
    return true;
  };
  for (; n > kLanes && at < n - kLanes; at += kLanes) {
    if (VisitAnchors(s, at, whole)) return found;
  }
  // The last few positions, where a block would read past the end.
  for (; at + 1 < n; ++at) {
    if (whole(at)) return found;
  }
  return found;
}

std::size_t NextMarkerPlain(std::string_view bytes, std::size_t from) {
  std::size_t first = std::string_view::npos;
  for (const Marker& m : kMarkers) {
    const std::size_t k = bytes.find(m.text, from > m.anchor ? from - m.anchor : 0);
    if (k != std::string_view::npos) first = std::min(first, k + m.anchor);
  }
  return first;
}

}  // namespace hangstat
