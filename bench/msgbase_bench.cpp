// Trials of the message-base layer, each side by side with the same work done
// with plain file calls in the same process:
//
//   SquishStore  messages of about 1 KiB stored through write_message, in
//                locked batches while the layer can hold the index, against
//                writing the same frames, index records, links and headers
//                directly and committing to disk as many times as the layer
//                did, each commit after a write to its file;
//   SquishWalk   every message of a base locked for reading read with
//                NUMBER_NEXT (header and text)
//                against reading the same frames by following their links;
//   MsgAreaOpen  opening a *.MSG area of many messages (the directory scan)
//                against opening an empty one.
//
// Own flags, after Google Benchmark's: --dir=<scratch directory>,
// --messages=<Squish messages> (100000), --msg-messages=<*.MSG messages> (10000).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/sample.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"

// Every commit of the host goes through here (the link wraps fsync and
// fdatasync), so that the plain side can make as many as the layer.
namespace {
long g_commits = 0;
}
extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  ++g_commits;
  return __real_fsync(fd);
}
extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd) {
  ++g_commits;
  return __real_fdatasync(fd);
}

namespace {

std::string g_dir = ".";
unsigned g_messages = 100000;
unsigned g_msgMessages = 10000;

// Commits the layer made in its last store trial; the plain side makes as many.
long g_layerCommits = -1;

constexpr unsigned kSamples = 1024;
constexpr std::uint32_t kFrameId = 0xAFAE4453u;
constexpr std::size_t kFrameHeader = 28;
constexpr std::size_t kBaseHeader = 256;

const std::vector<bench::SampleMessage>& Samples() {
  static const std::vector<bench::SampleMessage> samples = [] {
    std::vector<bench::SampleMessage> s(kSamples);
    bench::Random rnd(5);
    for (unsigned i = 0; i < kSamples; ++i) s[i].fill(rnd, i);
    return s;
  }();
  return samples;
}

std::string Path(std::string_view name) {
  return g_dir + "/" + std::string(name);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes a read or write moved; 0 when it failed.
std::size_t Moved(const platform::Result<std::size_t>& r) {
  return r.ok() ? *r : 0;
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "%s (msgbase_error %u)\n", what, msgbase::msgbase_error);
}

void ClearBase(const std::string& base) {
  for (const char* ext : {".sqd", ".sqi", ".sqj"}) (void)platform::remove_file(base + ext);
}

void SquishStoreLayer(benchmark::State& state) {
  const std::string base = Path("store");
  const auto& samples = Samples();
  msgbase::open_layer(msgbase::LayerConfig{0, 1, 0});
  unsigned lockedBatches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearBase(base);
    lockedBatches = 0;
    const long commitsBefore = g_commits;
    state.ResumeTiming();
    msgbase::AreaHandle* area = msgbase::open_area(base.c_str(), 1, msgbase::AREA_TYPE_SQUISH);
    if (!area) return Fail(state, "cannot create the base");
    for (unsigned first = 0; first < g_messages; first += bench::kBatch) {
      // Past 5425 records the index no longer fits a lock: the layer
      // refuses, and the batch is written unlocked.
      const bool held = msgbase::lock_area(area) == 0;
      lockedBatches += held;
      for (unsigned i = first; i < g_messages && i < first + bench::kBatch; ++i) {
        if (!bench::WriteSample(area, samples[i % kSamples])) return Fail(state, "write failed");
      }
      // A batch that outgrew the index buffer has left the locked state itself.
      if (held && area->locked && msgbase::unlock_area(area) != 0) {
        return Fail(state, "unlock failed");
      }
    }
    if (msgbase::close_area(area) != 0) return Fail(state, "close failed");
    g_layerCommits = g_commits - commitsBefore;
  }
  msgbase::close_layer();
  state.counters["messages"] = g_messages;
  state.counters["locked_batches"] = lockedBatches;
  state.counters["commits"] = static_cast<double>(g_layerCommits);
}

// The commits of one locked batch of N posts into a base the layer has
// changed before (its journal made), as a tosser's run makes them.
void SquishLockedBatch(benchmark::State& state) {
  const std::string base = Path("batch");
  const auto& samples = Samples();
  const auto posts = static_cast<unsigned>(state.range(0));
  msgbase::open_layer(msgbase::LayerConfig{0, 1, 0});
  long commits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearBase(base);
    msgbase::AreaHandle* area = msgbase::open_area(base.c_str(), 1, msgbase::AREA_TYPE_SQUISH);
    if (!area || !bench::WriteSample(area, samples[0])) return Fail(state, "cannot create the base");
    state.ResumeTiming();
    const long before = g_commits;
    if (msgbase::lock_area(area) != 0) return Fail(state, "lock failed");
    for (unsigned i = 0; i < posts; ++i) {
      if (!bench::WriteSample(area, samples[i % kSamples])) return Fail(state, "write failed");
    }
    if (msgbase::unlock_area(area) != 0) return Fail(state, "unlock failed");
    commits = g_commits - before;
    if (msgbase::close_area(area) != 0) return Fail(state, "close failed");
  }
  msgbase::close_layer();
  state.counters["messages"] = posts;
  state.counters["commits"] = static_cast<double>(commits);
}

// The plain program that keeps the layer's promise without a journal: a
// frame is on disk before anything links to it, and the header that counts
// it comes last. Per message it appends the frame (data file) and the index
// record (index file), then writes the previous frame's link and the base
// header in place (data file). It makes as many commits as the layer did,
// each right after a write to the file it commits, so that every one has
// something to carry, as each of the layer's does (the journal's record,
// the data file, the index file): per message the data file after the
// frame, the index after its record, the data file after the header, as
// far as the count goes. A commit with nothing written before it costs
// almost nothing and would flatter the plain side.
void SquishStorePlain(benchmark::State& state) {
  const std::string base = Path("plain");
  const auto& samples = Samples();
  const long commits = g_layerCommits < 0 ? 0 : g_layerCommits;
  std::vector<std::uint8_t> frame;
  for (auto _ : state) {
    state.PauseTiming();
    ClearBase(base);
    state.ResumeTiming();
    auto data = platform::File::open(base + ".sqd", platform::OpenMode::kCreate);
    auto index = platform::File::open(base + ".sqi", platform::OpenMode::kCreate);
    if (!data.ok() || !index.ok()) return Fail(state, "cannot create the files");
    std::uint8_t header[kBaseHeader] = {};
    Put32(header, kBaseHeader);
    Put32(header + 130, kFrameHeader);
    if (Moved(data->write_at(0, header, sizeof header)) != sizeof header) {
      return Fail(state, "write failed");
    }
    std::uint32_t at = kBaseHeader, prev = 0;
    long made = 0;
    for (unsigned i = 0; i < g_messages; ++i) {
      const bench::SampleMessage& m = samples[i % kSamples];
      const std::size_t length = msgbase::MSG_HEADER_SIZE + m.control.size() + m.text.size();
      frame.assign(kFrameHeader + length, 0);
      Put32(&frame[0], kFrameId);
      Put32(&frame[8], prev);
      Put32(&frame[12], static_cast<std::uint32_t>(length));
      Put32(&frame[16], static_cast<std::uint32_t>(length));
      Put32(&frame[20], static_cast<std::uint32_t>(m.control.size()));
      msgbase::encode_header(m.header, &frame[kFrameHeader]);
      std::memcpy(&frame[kFrameHeader + msgbase::MSG_HEADER_SIZE], m.control.data(),
                  m.control.size());
      std::memcpy(&frame[kFrameHeader + msgbase::MSG_HEADER_SIZE + m.control.size()], m.text.data(),
                  m.text.size());
      std::uint8_t record[12];
      Put32(record, at);
      Put32(record + 4, i + 1);
      Put32(record + 8, 0);
      // Commits due by the end of this message, spread as evenly as the
      // count allows; one is taken at each place below while some are due.
      const long due = commits * (i + 1) / g_messages;
      auto commit = [&](platform::File& f) {
        if (made < due) {
          (void)f.sync_data();
          ++made;
        }
      };
      const std::size_t total = frame.size();
      if (Moved(data->write_at(at, frame.data(), total)) != total) {
        return Fail(state, "write failed");
      }
      commit(*data);
      if (Moved(index->write_at(std::uint64_t{i} * sizeof record, record, sizeof record)) !=
          sizeof record) {
        return Fail(state, "write failed");
      }
      commit(*index);
      std::uint8_t link[4];
      Put32(link, at);
      if (prev != 0 && Moved(data->write_at(prev + 4, link, sizeof link)) != sizeof link) {
        return Fail(state, "write failed");
      }
      Put32(header + 4, i + 1);
      Put32(header + 8, i + 1);
      Put32(header + 20, i + 2);
      if (i == 0) Put32(header + 104, at);
      Put32(header + 108, at);
      Put32(header + 120, at + static_cast<std::uint32_t>(total));
      if (Moved(data->write_at(0, header, sizeof header)) != sizeof header) {
        return Fail(state, "write failed");
      }
      commit(*data);
      while (made < due) commit(*data);  // more due than places: only past 3 a message
      prev = at;
      at += static_cast<std::uint32_t>(total);
    }
    if (!data->close().ok() || !index->close().ok()) return Fail(state, "close failed");
  }
  state.counters["messages"] = g_messages;
  state.counters["commits"] = static_cast<double>(commits);
}

void SquishWalkLayer(benchmark::State& state) {
  const std::string base = Path("store");
  std::vector<char> text(1 << 16), control(1 << 12);
  msgbase::open_layer(msgbase::LayerConfig{0, 1, 0});
  for (auto _ : state) {
    // As a reader that wants the whole base does: opened for reading and
    // locked against writers, so that the layer may read ahead.
    msgbase::AreaHandle* area =
        msgbase::open_area_for_reading(base.c_str(), msgbase::AREA_TYPE_SQUISH);
    if (!area) return Fail(state, "cannot open the base (run SquishStoreLayer first)");
    if (msgbase::lock_area(area) != 0) return Fail(state, "cannot lock the base for reading");
    unsigned read = 0;
    std::uint64_t bytes = 0;
    while (msgbase::MsgHandle* msg =
               msgbase::open_message(area, msgbase::OPEN_READ, msgbase::NUMBER_NEXT)) {
      msgbase::MsgHeader header;
      const std::uint32_t n =
          msgbase::read_message(msg, &header, 0, msgbase::text_length(msg), text.data(),
                                static_cast<std::uint32_t>(control.size()), control.data());
      if (n == msgbase::ALL_ONES) return Fail(state, "read failed");
      bytes += n;
      ++read;
      msgbase::close_message(msg);
    }
    benchmark::DoNotOptimize(bytes);
    msgbase::close_area(area);
    if (read != g_messages) return Fail(state, "the walk missed messages");
  }
  msgbase::close_layer();
  state.counters["messages"] = g_messages;
}

void SquishWalkPlain(benchmark::State& state) {
  const std::string base = Path("store");
  std::vector<std::uint8_t> room(1 << 17);
  for (auto _ : state) {
    auto data = platform::File::open(base + ".sqd", platform::OpenMode::kRead);
    if (!data.ok()) return Fail(state, "cannot open the base (run SquishStoreLayer first)");
    std::uint8_t header[kBaseHeader];
    if (Moved(data->read(header, sizeof header)) != sizeof header) {
      return Fail(state, "read failed");
    }
    unsigned read = 0;
    std::uint64_t bytes = 0;
    for (std::uint32_t at = Get32(header + 104); at != 0;) {
      std::uint8_t frame[kFrameHeader];
      if (!data->seek(at).ok() || Moved(data->read(frame, sizeof frame)) != sizeof frame) {
        return Fail(state, "read failed");
      }
      const std::uint32_t length = Get32(frame + 16);
      if (length > room.size() || Moved(data->read(room.data(), length)) != length) {
        return Fail(state, "read failed");
      }
      bytes += length;
      ++read;
      at = Get32(frame + 4);
    }
    benchmark::DoNotOptimize(bytes);
    if (read != g_messages) return Fail(state, "the walk missed messages");
  }
  state.counters["messages"] = g_messages;
}

// A *.MSG echo area of `count` messages, made once per run.
std::string MsgArea(unsigned count) {
  const std::string dir = Path("msg" + std::to_string(count));
  if (platform::is_directory(dir)) return dir;
  if (!platform::make_directory(dir).ok()) return {};
  const std::uint16_t type = msgbase::AREA_TYPE_MSG | msgbase::AREA_TYPE_ECHO;
  msgbase::AreaHandle* area = msgbase::open_area(dir.c_str(), 1, type);
  if (!area) return {};
  const auto& samples = Samples();
  for (unsigned i = 0; i < count; ++i) {
    if (!bench::WriteSample(area, samples[i % kSamples])) return {};
  }
  msgbase::close_area(area);
  return dir;
}

void MsgAreaOpen(benchmark::State& state) {
  msgbase::open_layer(msgbase::LayerConfig{0, 1, 0});
  const unsigned count = state.range(0) ? g_msgMessages : 0;
  const std::string dir = MsgArea(count);
  if (dir.empty()) return Fail(state, "cannot make the *.MSG area");
  const std::uint16_t type = msgbase::AREA_TYPE_MSG | msgbase::AREA_TYPE_ECHO;
  for (auto _ : state) {
    msgbase::AreaHandle* area = msgbase::open_area(dir.c_str(), 0, type);
    if (!area) return Fail(state, "cannot open the area");
    benchmark::DoNotOptimize(area->highest_number);
    msgbase::close_area(area);
  }
  msgbase::close_layer();
  state.counters["messages"] = count;
}

bool TakeFlag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.substr(0, name.size()) != name) return false;
  value = std::string(arg.substr(name.size()));
  return true;
}

}  // namespace

// Registered in this order, so that the plain store follows the layer's and
// both walks read the base the layer stored.
BENCHMARK(SquishStoreLayer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SquishStorePlain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SquishLockedBatch)->Arg(10)->Iterations(1)->UseRealTime();
BENCHMARK(SquishWalkLayer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SquishWalkPlain)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MsgAreaOpen)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (TakeFlag(argv[i], "--dir=", value)) {
      g_dir = value;
    } else if (TakeFlag(argv[i], "--messages=", value)) {
      g_messages = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (TakeFlag(argv[i], "--msg-messages=", value)) {
      g_msgMessages = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "msgbase_bench: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (g_messages == 0 || g_msgMessages == 0) {
    std::fprintf(stderr, "msgbase_bench: counts must be above 0\n");
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
