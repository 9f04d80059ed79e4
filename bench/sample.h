// Realistic sample data for the benchmarks: a fixed-seed random source, the
// board's user names, and messages as the poster writes them.
#pragma once

#include <cstdint>
#include <string>

#include "quiller/msgbase/msgbase.h"

namespace bench {

// A board has a few thousand users; the log's callers are drawn from them.
inline constexpr unsigned kLogUsers = 5000;

// Messages are stored in locked batches below the 5425 records a locked
// index can hold.
inline constexpr unsigned kBatch = 5000;

// splitmix64: the same numbers with every compiler and library.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t state_;
};

// User number i as "First Last"; distinct for i below 6400, also when
// letter case is ignored.
std::string UserName(unsigned i);

// About `bytes` of message text in lines ending in CR, with a tear line and
// an origin line at the end.
std::string MessageText(Random& rnd, unsigned bytes);

// One message as the poster hands it to the layer.
struct SampleMessage {
  msgbase::MsgHeader header;
  std::string text;
  std::string control;
  // Message number i of about 1 KiB.
  void fill(Random& rnd, unsigned i);
};

// open_message (create, new number), one write_message, close_message.
bool WriteSample(msgbase::AreaHandle* area, const SampleMessage& m);

}  // namespace bench
