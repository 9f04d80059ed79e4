// The marker search: a vector of anchor positions at a time is compared with
// all six anchors at once, and only where an anchor stands is the whole
// marker compared. The buffer searches come in two widths, sixteen bytes
// (what every machine runs) and thirty-two (AVX2 on the x86-64 machines that
// have it), and the widest the machine runs is chosen when the program
// starts.
#include "hangstat/log_markers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#define HANGSTAT_X86_VECTORS 1
#include <immintrin.h>
#endif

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

constexpr bool EventsFirst() {
  unsigned bits = 0;
  for (std::size_t m = 0; m < kEventCount; ++m) bits |= kMarkers[m].bit;
  return bits == kHasEvent;
}
static_assert(EventsFirst(), "the event markers lead the table");

template <std::size_t M>
constexpr char kFirst = kMarkers[M].text[kMarkers[M].anchor];
template <std::size_t M>
constexpr char kSecond = kMarkers[M].text[kMarkers[M].anchor + 1];
constexpr auto kEach = std::make_index_sequence<kMarkerCount>();
constexpr auto kEvents = std::make_index_sequence<kEventCount>();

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

// Each width gives, for the bytes at `at`, a bit per lane (the lowest bit
// for the lowest position): Anchors where an anchor pair of the set starts
// (it reads one byte past the lanes), Ends where a CR or an LF stands.
// AnyAnchor2 tells with one test whether an anchor starts in the two
// vectors' lanes at `at`: most of a log holds none, and the test is what
// the search costs there.
#ifdef HANGSTAT_X86_VECTORS

// Keep hides a constant vector's value from the compiler, which would
// otherwise build it anew in every pass of a search loop instead of keeping
// it in a register.

struct Lanes16 {
  static constexpr std::size_t kLanes = 16;
  static __m128i Load(const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static void Keep(__m128i& v) { asm("" : "+x"(v)); }
  template <std::size_t K>
  struct Pairs {
    __m128i first[K], second[K];
  };
  template <std::size_t... M>
  static Pairs<sizeof...(M)> PairsOf(std::index_sequence<M...>) {
    Pairs<sizeof...(M)> pairs = {{_mm_set1_epi8(kFirst<M>)...}, {_mm_set1_epi8(kSecond<M>)...}};
    for (__m128i& v : pairs.first) Keep(v);
    for (__m128i& v : pairs.second) Keep(v);
    return pairs;
  }
  template <std::size_t K>
  static __m128i Hits(const char* at, const Pairs<K>& pairs) {
    const __m128i a = Load(at), b = Load(at + 1);
    __m128i hit = _mm_setzero_si128();
    for (std::size_t i = 0; i < K; ++i)
      hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(a, pairs.first[i]),
                                            _mm_cmpeq_epi8(b, pairs.second[i])));
    return hit;
  }
  template <std::size_t K>
  static std::uint32_t Anchors(const char* at, const Pairs<K>& pairs) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(Hits(at, pairs)));
  }
  template <std::size_t K>
  static bool AnyAnchor2(const char* at, const Pairs<K>& pairs) {
    return _mm_movemask_epi8(_mm_or_si128(Hits(at, pairs), Hits(at + kLanes, pairs))) != 0;
  }
  static std::uint32_t Ends(const char* at) {
    const __m128i v = Load(at);
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
        _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
  }
};

// Compiled for AVX2 alone: only the functions below that carry the same
// target, and are picked when the machine has it, call these.
struct Lanes32 {
  static constexpr std::size_t kLanes = 32;
  __attribute__((target("avx2"))) static __m256i Load(const char* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  __attribute__((target("avx2"))) static void Keep(__m256i& v) { asm("" : "+x"(v)); }
  template <std::size_t K>
  struct Pairs {
    __m256i first[K], second[K];
  };
  template <std::size_t... M>
  __attribute__((target("avx2"))) static Pairs<sizeof...(M)> PairsOf(std::index_sequence<M...>) {
    Pairs<sizeof...(M)> pairs = {{_mm256_set1_epi8(kFirst<M>)...},
                                 {_mm256_set1_epi8(kSecond<M>)...}};
    for (__m256i& v : pairs.first) Keep(v);
    for (__m256i& v : pairs.second) Keep(v);
    return pairs;
  }
  template <std::size_t K>
  __attribute__((target("avx2"))) static __m256i Hits(const char* at, const Pairs<K>& pairs) {
    const __m256i a = Load(at), b = Load(at + 1);
    __m256i hit = _mm256_setzero_si256();
    for (std::size_t i = 0; i < K; ++i)
      hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(a, pairs.first[i]),
                                                  _mm256_cmpeq_epi8(b, pairs.second[i])));
    return hit;
  }
  template <std::size_t K>
  __attribute__((target("avx2"))) static std::uint32_t Anchors(const char* at,
                                                               const Pairs<K>& pairs) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(Hits(at, pairs)));
  }
  template <std::size_t K>
  __attribute__((target("avx2"))) static bool AnyAnchor2(const char* at, const Pairs<K>& pairs) {
    const __m256i any = _mm256_or_si256(Hits(at, pairs), Hits(at + kLanes, pairs));
    return !_mm256_testz_si256(any, any);
  }
  __attribute__((target("avx2"))) static std::uint32_t Ends(const char* at) {
    const __m256i v = Load(at);
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')))));
  }
};

#else

// Byte vectors of the compiler: the machine's own SIMD instructions where it
// has them, ordinary code elsewhere.
struct Lanes16 {
  static constexpr std::size_t kLanes = 16;
  using Bytes = unsigned char __attribute__((vector_size(16)));
  using Mask = signed char __attribute__((vector_size(16)));  // 0 or -1 per lane
  static Bytes Load(const char* at) {
    Bytes v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
  static std::uint32_t Bits(Mask m) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kLanes; ++i) bits |= static_cast<std::uint32_t>(m[i] & 1) << i;
    return bits;
  }
  template <std::size_t K>
  struct Pairs {
    unsigned char first[K], second[K];
  };
  template <std::size_t... M>
  static Pairs<sizeof...(M)> PairsOf(std::index_sequence<M...>) {
    return {{static_cast<unsigned char>(kFirst<M>)...},
            {static_cast<unsigned char>(kSecond<M>)...}};
  }
  template <std::size_t K>
  static Mask Hits(const char* at, const Pairs<K>& pairs) {
    const Bytes a = Load(at), b = Load(at + 1);
    Mask hit = {};
    for (std::size_t i = 0; i < K; ++i) hit |= (a == pairs.first[i]) & (b == pairs.second[i]);
    return hit;
  }
  template <std::size_t K>
  static std::uint32_t Anchors(const char* at, const Pairs<K>& pairs) {
    return Bits(Hits(at, pairs));
  }
  template <std::size_t K>
  static bool AnyAnchor2(const char* at, const Pairs<K>& pairs) {
    const Mask any = Hits(at, pairs) | Hits(at + kLanes, pairs);
    std::uint64_t words[2];
    std::memcpy(words, &any, sizeof words);
    return (words[0] | words[1]) != 0;
  }
  static std::uint32_t Ends(const char* at) {
    const Bytes v = Load(at);
    return Bits((v == '\r') | (v == '\n'));
  }
};

#endif

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// The searches over a buffer for one width.

// The first position from `at` where the anchor of a whole marker of `set`
// (`bits` its kHas* bits) stands.
template <class L, class Set>
std::size_t NextWith(const char* s, std::size_t n, std::size_t at, Set set, unsigned bits) {
  constexpr std::size_t kTwo = 2 * L::kLanes;
  const auto pairs = L::PairsOf(set);
  for (;;) {
    for (; n > kTwo && at < n - kTwo; at += kTwo) {
      if (L::AnyAnchor2(s + at, pairs)) break;
    }
    if (n <= L::kLanes || at >= n - L::kLanes) break;
    for (std::uint32_t hits = L::Anchors(s + at, pairs); hits != 0; hits &= hits - 1) {
      const std::size_t p = at + static_cast<std::size_t>(std::countr_zero(hits));
      if ((MarkersAt(s, n, p) & bits) != 0) return p;
    }
    at += L::kLanes;
  }
  // The last few positions, where a vector would read past the end.
  for (; at + 1 < n; ++at) {
    if ((MarkersAt(s, n, at) & bits) != 0) return at;
  }
  return std::string_view::npos;
}

constexpr unsigned kHasAny = (1u << kMarkerCount) - 1;

template <class L>
std::size_t NextMarkerWith(const char* s, std::size_t n, std::size_t at) {
  return NextWith<L>(s, n, at, kEach, kHasAny);
}

template <class L>
std::size_t NextEventWith(const char* s, std::size_t n, std::size_t at) {
  return NextWith<L>(s, n, at, kEvents, kHasEvent);
}

template <class L>
std::size_t LineEndFromWith(const char* s, std::size_t n, std::size_t at) {
  for (; at + L::kLanes <= n; at += L::kLanes) {
    if (const std::uint32_t ends = L::Ends(s + at); ends != 0) return at + std::countr_zero(ends);
  }
  while (at < n && !IsLineEnd(s[at])) ++at;
  return at;
}

template <class L>
std::size_t LineStartOfWith(const char* s, std::size_t p, std::size_t from) {
  std::size_t at = p;
  for (; at >= from + L::kLanes; at -= L::kLanes) {
    if (const std::uint32_t ends = L::Ends(s + at - L::kLanes); ends != 0)
      return at - L::kLanes + std::bit_width(ends);
  }
  while (at > from && !IsLineEnd(s[at - 1])) --at;
  return at;
}

struct Searches {
  std::size_t (*next_marker)(const char*, std::size_t, std::size_t);
  std::size_t (*next_event)(const char*, std::size_t, std::size_t);
  std::size_t (*line_end_from)(const char*, std::size_t, std::size_t);
  std::size_t (*line_start_of)(const char*, std::size_t, std::size_t);
};

constexpr Searches kSearches16 = {NextMarkerWith<Lanes16>, NextEventWith<Lanes16>,
                                  LineEndFromWith<Lanes16>, LineStartOfWith<Lanes16>};

#ifdef HANGSTAT_X86_VECTORS
// `flatten` inlines the width's vector steps into these, where AVX2 is allowed.
__attribute__((target("avx2"), flatten)) std::size_t NextMarker32(const char* s, std::size_t n,
                                                                  std::size_t at) {
  return NextMarkerWith<Lanes32>(s, n, at);
}
__attribute__((target("avx2"), flatten)) std::size_t NextEvent32(const char* s, std::size_t n,
                                                                 std::size_t at) {
  return NextEventWith<Lanes32>(s, n, at);
}
__attribute__((target("avx2"), flatten)) std::size_t LineEndFrom32(const char* s, std::size_t n,
                                                                   std::size_t at) {
  return LineEndFromWith<Lanes32>(s, n, at);
}
__attribute__((target("avx2"), flatten)) std::size_t LineStartOf32(const char* s, std::size_t p,
                                                                   std::size_t from) {
  return LineStartOfWith<Lanes32>(s, p, from);
}
constexpr Searches kSearches32 = {NextMarker32, NextEvent32, LineEndFrom32, LineStartOf32};
#endif

bool Runs(SearchWidth width) {
  switch (width) {
    case SearchWidth::k16:
      return true;
    case SearchWidth::k32:
#ifdef HANGSTAT_X86_VECTORS
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

const Searches& SearchesOf(SearchWidth width) {
#ifdef HANGSTAT_X86_VECTORS
  if (width == SearchWidth::k32) return kSearches32;
#endif
  (void)width;
  return kSearches16;
}

SearchWidth Widest() {
  return Runs(SearchWidth::k32) ? SearchWidth::k32 : SearchWidth::k16;
}

SearchWidth used = Widest();
const Searches* searches = &SearchesOf(used);

}  // namespace

bool SearchWidthRuns(SearchWidth width) {
  return Runs(width);
}

SearchWidth UsedSearchWidth() {
  return used;
}

void UseSearchWidth(SearchWidth width) {
  used = Runs(width) ? width : SearchWidth::k16;
  searches = &SearchesOf(used);
}

std::size_t LineEndFrom(std::string_view bytes, std::size_t from) {
  return searches->line_end_from(bytes.data(), bytes.size(), from);
}

std::size_t LineStartOf(std::string_view bytes, std::size_t p, std::size_t from) {
  return searches->line_start_of(bytes.data(), p, from);
}

std::size_t NextMarker(std::string_view bytes, std::size_t from) {
  return searches->next_marker(bytes.data(), bytes.size(), from);
}

std::size_t NextEvent(std::string_view bytes, std::size_t from) {
  return searches->next_event(bytes.data(), bytes.size(), from);
}

unsigned MarkersAtAnchor(std::string_view bytes, std::size_t p) {
  return p + 1 < bytes.size() ? MarkersAt(bytes.data(), bytes.size(), p) : 0;
}

unsigned MarkersIn(std::string_view line) {
  const char* s = line.data();
  const std::size_t n = line.size();
  unsigned found = 0;
  if (n < Lanes16::kLanes + 1) {
    for (std::size_t p = 0; p + 1 < n; ++p) found |= MarkersAt(s, n, p);
    return found;
  }
  const auto pairs = Lanes16::PairsOf(kEach);
  // Blocks cover every anchor position 0 .. n - 2; the last block is moved
  // back to end at the line's end and may look at some positions twice.
  for (std::size_t at = 0;; at += Lanes16::kLanes) {
    if (at > n - (Lanes16::kLanes + 1)) at = n - (Lanes16::kLanes + 1);
    for (std::uint32_t hits = Lanes16::Anchors(s + at, pairs); hits != 0; hits &= hits - 1)
      found |= MarkersAt(s, n, at + static_cast<std::size_t>(std::countr_zero(hits)));
    if (at == n - (Lanes16::kLanes + 1)) return found;
  }
}

unsigned MarkersInPlain(std::string_view line) {
  unsigned found = 0;
  for (const Marker& m : kMarkers) {
    if (line.find(m.text) != std::string_view::npos) found |= m.bit;
  }
  return found;
}

namespace {

std::size_t NextPlain(std::string_view bytes, std::size_t from, std::size_t markers) {
  std::size_t first = std::string_view::npos;
  for (std::size_t i = 0; i < markers; ++i) {
    const Marker& m = kMarkers[i];
    const std::size_t k = bytes.find(m.text, from > m.anchor ? from - m.anchor : 0);
    if (k != std::string_view::npos) first = std::min(first, k + m.anchor);
  }
  return first;
}

}  // namespace

std::size_t NextMarkerPlain(std::string_view bytes, std::size_t from) {
  return NextPlain(bytes, from, kMarkerCount);
}

std::size_t NextEventPlain(std::string_view bytes, std::size_t from) {
  return NextPlain(bytes, from, kEventCount);
}

}  // namespace hangstat
