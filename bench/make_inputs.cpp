// Makes the inputs of the benchmark trials: a BBS log of a chosen size, a
// statistics file of a chosen number of users, and message areas (a Squish
// base, a *.MSG directory) filled through the message-base layer.
//
//   make_inputs log <file> <bytes> <event calls> [crlf|lf|cr]
//   make_inputs calls <file> <bytes> <lines a call, as 8-20> <event share, as 0.001> [crlf|lf|cr]
//   make_inputs tally <file> <users> [<statistics file whose users it holds>]
//   make_inputs squish <base path> <messages>
//   make_inputs msgarea <directory> <messages>
//   make_inputs text <file> <bytes>
//
// Everything is drawn from a fixed seed, so two runs make the same bytes.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/sample.h"
#include "quiller/msgbase/msgbase.h"

namespace {

using bench::Random;

// A buffered file writer; the log is written in large blocks.
class Out {
 public:
  explicit Out(const char* path) : f_(std::fopen(path, "wb")) {
    if (!f_) {
      std::fprintf(stderr, "make_inputs: cannot create %s\n", path);
      std::exit(1);
    }
    std::setvbuf(f_, nullptr, _IOFBF, 1 << 20);
  }
  ~Out() {
    if (std::fclose(f_) != 0) {
      std::fprintf(stderr, "make_inputs: write failed\n");
      std::exit(1);
    }
  }
  void put(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), f_);
    written_ += s.size();
  }
  unsigned long long written() const { return written_; }

 private:
  std::FILE* f_;
  unsigned long long written_ = 0;
};

// The board's clock, moving forward through the days of the log.
struct Clock {
  int day = 1, month = 5, hour = 19, minute = 58, second = 2;
  void advance(int seconds) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    second += seconds;
    minute += second / 60;
    second %= 60;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    while (day > kDays[month]) {
      day -= kDays[month];
      month = (month + 1) % 12;
    }
  }
};

class LogWriter {
 public:
  LogWriter(const char* path, std::string_view lineEnd) : out_(path), lineEnd_(lineEnd) {}

  // One log line: the 18-character prefix (a flag, the date and time), the
  // board's tag, two blanks and the text.
  void line(char flag, std::string_view text) {
    static const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%c %02d %s %02d:%02d:%02d MAX  ", flag, clock_.day,
                  kMonths[clock_.month], clock_.hour, clock_.minute, clock_.second);
    out_.put(prefix);
    out_.put(text);
    out_.put(lineEnd_);
  }

  // One call from the board's start to its end, with `events` event lines
  // (0 for an ordinary call, at most 2).
  void call(Random& rnd, const std::string& name, int events) {
    static const char* kEvents[] = {"Caller dropped carrier", "Caller dropped carrier",
                                    "Caller dropped carrier", "Input timeout",
                                    "Input timeout",          "Attempted Leech Zmodem download!"};
    line(' ', "Begin, v3.00 (task=1)");
    line('=', "Waiting for caller");
    clock_.advance(60 + static_cast<int>(rnd.below(1800)));
    line('#', std::string("CONNECT ") + kSpeeds[rnd.below(5)] + "/ARQ/V42BIS");
    const unsigned calls = 1 + rnd.below(400);
    line('+', name + " calling (#" + std::to_string(calls) + ")");
    const int activities = 4 + static_cast<int>(rnd.below(14));
    int eventAt[2] = {-1, -1};
    for (int e = 0; e < events && e < 2; ++e) eventAt[e] = static_cast<int>(rnd.below(activities));
    for (int a = 0; a < activities; ++a) {
      clock_.advance(5 + static_cast<int>(rnd.below(240)));
      activity(rnd);
      for (int e = 0; e < 2; ++e) {
        if (eventAt[e] == a) line('!', kEvents[rnd.below(6)]);
      }
    }
    const unsigned len = 1 + rnd.below(60);
    line('+', name + " off-line. Calls=" + std::to_string(calls) + ", Len=" + std::to_string(len) +
                  ", Today=" + std::to_string(len + rnd.below(30)));
    line(' ', "End, v3.00 (Disconnected)");
    clock_.advance(3 + static_cast<int>(rnd.below(20)));
  }

  // One call as a busy board logs it: `lines` lines (6 or more) from the
  // board's start to its end, short activity lines between the caller's
  // name and the off-line line, and at most one event among them.
  void short_call(Random& rnd, const std::string& name, unsigned lines, bool event) {
    static const char* kEvents[] = {"Caller dropped carrier", "Input timeout",
                                    "Attempted Leech Zmodem download!"};
    char text[96];
    line(' ', "Begin, v3.01 (task=1)");
    clock_.advance(30 + static_cast<int>(rnd.below(600)));
    line('#', std::string("CONNECT ") + kSpeeds[rnd.below(5)]);
    const unsigned calls = 1 + rnd.below(400);
    line('+', name + " calling (#" + std::to_string(calls) + ")");
    std::snprintf(text, sizeof text, "Given %u min.", 10 + rnd.below(51));
    line(' ', text);
    const unsigned activities = lines - 6;
    const unsigned eventAt = event ? rnd.below(activities + 1) : activities + 1;
    for (unsigned a = 0; a <= activities; ++a) {
      if (a == eventAt) line('!', kEvents[rnd.below(3)]);
      if (a == activities) break;
      clock_.advance(5 + static_cast<int>(rnd.below(120)));
      switch (rnd.below(4)) {
        case 0:
          std::snprintf(text, sizeof text, "File listing %u", 1 + rnd.below(40));
          break;
        case 1:
          std::snprintf(text, sizeof text, "Msg area %u", 1 + rnd.below(40));
          break;
        default:
          std::snprintf(text, sizeof text, "Read msg %u", 1 + rnd.below(9000));
          break;
      }
      line(' ', text);
    }
    line('+', name + " off-line. Calls=" + std::to_string(calls) +
                  ", Len=" + std::to_string(1 + rnd.below(60)));
    line(' ', "End, v3.01 (task=1)");
    clock_.advance(3 + static_cast<int>(rnd.below(20)));
  }

  unsigned long long written() const { return out_.written(); }

 private:
  static constexpr const char* kSpeeds[5] = {"2400", "9600", "14400", "28800", "33600"};

  void activity(Random& rnd) {
    static const char* kAreas[] = {"General", "Sysop",   "Fidonet",     "Netmail", "Files",
                                   "Games",   "Trading", "Programming", "Local",   "Help"};
    static const char* kFiles[] = {"PAKR204G.EXE", "OFFLN230.ZIP", "KESTREL.ZIP", "TRMIX30.ZIP",
                                   "QBLOX19S.ZIP", "NODELIST.A45", "DIALR351.ZIP", "SQUEEZ2A.EXE"};
    const unsigned area = 1 + rnd.below(40);
    const char* file = kFiles[rnd.below(8)];
    char text[128];
    switch (rnd.below(12)) {
      case 0:
        std::snprintf(text, sizeof text, "Read msg area %u (%s)", area, kAreas[area % 10]);
        break;
      case 1:
        std::snprintf(text, sizeof text, "Scanned %u msgs in area %u", rnd.below(300), area);
        break;
      case 2:
        std::snprintf(text, sizeof text, "Wrote msg #%u in area %u", 1 + rnd.below(9000), area);
        break;
      case 3:
        std::snprintf(text, sizeof text, "Changed to file area %u (%s)", area, kAreas[area % 10]);
        break;
      case 4:
        std::snprintf(text, sizeof text, "Download request: %s", file);
        break;
      case 5:
        std::snprintf(text, sizeof text, "Sent %s, %u bytes, %u cps (Zmodem)", file,
                      10000 + rnd.below(900000), 200 + rnd.below(3200));
        break;
      case 6:
        std::snprintf(text, sizeof text, "Received %s, %u bytes (Zmodem)", file,
                      5000 + rnd.below(400000));
        break;
      case 7:
        std::snprintf(text, sizeof text, "Running external program %s", "BWAVE.BAT");
        break;
      case 8:
        std::snprintf(text, sizeof text, "Returned from external program (errorlevel %u)",
                      rnd.below(3));
        break;
      case 9:
        std::snprintf(text, sizeof text, "Displayed bulletin %u", 1 + rnd.below(12));
        break;
      case 10:
        std::snprintf(text, sizeof text, "Yelling at sysop");
        break;
      default:
        std::snprintf(text, sizeof text, "Searched file areas for \"%s\"", kAreas[area % 10]);
        break;
    }
    line(rnd.below(3) == 0 ? ':' : ' ', text);
  }

  Out out_;
  std::string_view lineEnd_;
  Clock clock_;
};

// Calls with an event are spread evenly: the k-th one is the first call that
// starts past (k + 1/2) / events of the log.
int MakeLog(const char* path, unsigned long long bytes, unsigned events, std::string_view lineEnd) {
  Random rnd(1);
  LogWriter log(path, lineEnd);
  unsigned done = 0;
  while (log.written() < bytes) {
    const bool eventCall = done < events && log.written() * 2 * events >= (2ull * done + 1) * bytes;
    // Callers come from the board's few thousand users.
    const std::string name = bench::UserName(rnd.below(bench::kLogUsers));
    int count = 0;
    if (eventCall) {
      count = rnd.below(8) == 0 ? 2 : 1;
      ++done;
    }
    log.call(rnd, name, count);
  }
  if (done < events) {
    std::fprintf(stderr, "make_inputs: the log is too small for %u calls with events\n", events);
    return 1;
  }
  return 0;
}

// Calls of `lo` to `hi` lines each, of which the share `events` holds one
// event line (the event line counts among the call's lines).
int MakeCallsLog(const char* path, unsigned long long bytes, unsigned lo, unsigned hi,
                 double events, std::string_view lineEnd) {
  if (lo < 7 || hi < lo) {
    std::fprintf(stderr, "make_inputs: a call has at least 7 lines (a range as 8-20)\n");
    return 1;
  }
  Random rnd(5);
  LogWriter log(path, lineEnd);
  // Events at a fixed stride of calls, so that the share holds in any part
  // of the log.
  const unsigned long long every =
      events > 0 ? static_cast<unsigned long long>(1.0 / events + 0.5) : 0;
  for (unsigned long long call = 0; log.written() < bytes; ++call) {
    const bool event = every != 0 && call % every == every / 2;
    const unsigned lines = lo + rnd.below(hi - lo + 1);
    log.short_call(rnd, bench::UserName(rnd.below(bench::kLogUsers)),
                   event ? lines - 1 : lines, event);
  }
  return 0;
}

// bench::UserName gives this many distinct names.
constexpr unsigned kDistinctNames = 6400;

// The quoted names at the start of the lines of a statistics file.
std::vector<std::string> NamesIn(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "make_inputs: cannot read %s\n", path);
    std::exit(1);
  }
  std::vector<std::string> names;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const std::size_t end = line.find('"', 1);
    if (line.size() > 1 && line[0] == '"' && end != std::string::npos)
      names.push_back(line.substr(1, end - 1));
    line.clear();
  }
  std::fclose(f);
  return names;
}

// The users are every name of `keep` (when given), then the board's users in
// order as far as they are not among them, written in a shuffled order: a
// file neither sorted by name nor by drops, as an unsorted board's grows.
int MakeTally(const char* path, unsigned users, const char* keep) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  if (keep) {
    for (std::string& name : NamesIn(keep)) {
      if (taken.insert(name).second) names.push_back(std::move(name));
    }
  }
  if (names.size() > users) {
    std::fprintf(stderr, "make_inputs: %s names %zu users, more than %u\n", keep, names.size(),
                 users);
    return 1;
  }
  for (unsigned i = 0; names.size() < users; ++i) {
    if (i >= kDistinctNames) {
      std::fprintf(stderr, "make_inputs: the board has no %u distinct users\n", users);
      return 1;
    }
    std::string name = bench::UserName(i);
    if (taken.insert(name).second) names.push_back(std::move(name));
  }
  Random rnd(2);
  for (std::size_t i = names.size(); i > 1; --i)
    std::swap(names[i - 1], names[rnd.below(static_cast<unsigned>(i))]);
  Out out(path);
  for (const std::string& name : names) {
    const unsigned drops = rnd.below(4) == 0 ? rnd.below(25) : rnd.below(3);
    const unsigned timeouts = rnd.below(3) == 0 ? rnd.below(6) : 0;
    const unsigned leech = rnd.below(20) == 0 ? 1 : 0;
    const unsigned warned = drops > 3 ? drops - rnd.below(3) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "\"%s\",%u,%u,%u,%u,%u,%u,%u\r\n", name.c_str(), drops,
                  timeouts, leech, warned, 0u, leech, (warned ? 1u : 0u) + leech);
    out.put(line);
  }
  return 0;
}

int MakeText(const char* path, unsigned bytes) {
  Random rnd(3);
  Out out(path);
  out.put(bench::MessageText(rnd, bytes));
  return 0;
}

// Fills an area through the layer. A Squish base is written in locked
// batches while the layer can hold its index; past that each message is
// written unlocked.
int FillArea(const char* path, unsigned messages, bool squish) {
  msgbase::open_layer(msgbase::LayerConfig{0, 1, 0});
  const std::uint16_t type =
      squish ? msgbase::AREA_TYPE_SQUISH : (msgbase::AREA_TYPE_MSG | msgbase::AREA_TYPE_ECHO);
  msgbase::AreaHandle* area = msgbase::open_area(path, 1, type);
  if (!area) {
    std::fprintf(stderr, "make_inputs: cannot create the area %s (error %u)\n", path,
                 msgbase::msgbase_error);
    return 1;
  }
  Random rnd(4);
  bench::SampleMessage sample;
  unsigned locked = 0;
  for (unsigned first = 0; first < messages; first += bench::kBatch) {
    const bool held = squish && msgbase::lock_area(area) == 0;
    locked += held;
    for (unsigned i = first; i < messages && i < first + bench::kBatch; ++i) {
      sample.fill(rnd, i);
      if (!bench::WriteSample(area, sample)) {
        std::fprintf(stderr, "make_inputs: message %u not written (error %u)\n", i + 1,
                     msgbase::msgbase_error);
        return 1;
      }
    }
    if (held && area->locked) msgbase::unlock_area(area);
  }
  if (msgbase::close_area(area) != 0) return 1;
  msgbase::close_layer();
  if (squish)
    std::printf("%u of %u batches written locked\n", locked,
                (messages + bench::kBatch - 1) / bench::kBatch);
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: make_inputs log <file> <bytes> <event calls> [crlf|lf|cr]\n"
               "       make_inputs calls <file> <bytes> <lines a call, as 8-20> <event share>"
               " [crlf|lf|cr]\n"
               "       make_inputs tally <file> <users> [<statistics file>]\n"
               "       make_inputs squish <base path> <messages>\n"
               "       make_inputs msgarea <directory> <messages>\n"
               "       make_inputs text <file> <bytes>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string_view what = argv[1];
  const unsigned long long n = std::strtoull(argv[3], nullptr, 10);
  // The same calls with each kind of line end.
  const auto lineEndOf = [](std::string_view kind) -> std::string_view {
    return kind == "crlf" ? "\r\n" : kind == "lf" ? "\n" : kind == "cr" ? "\r" : "";
  };
  if (what == "log" && (argc == 5 || argc == 6)) {
    const std::string_view lineEnd = lineEndOf(argc == 6 ? argv[5] : "crlf");
    if (lineEnd.empty()) return Usage();
    return MakeLog(argv[2], n, static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)), lineEnd);
  }
  if (what == "calls" && (argc == 6 || argc == 7)) {
    const std::string_view lineEnd = lineEndOf(argc == 7 ? argv[6] : "crlf");
    if (lineEnd.empty()) return Usage();
    char* dash = nullptr;
    const unsigned lo = static_cast<unsigned>(std::strtoul(argv[4], &dash, 10));
    const unsigned hi =
        *dash == '-' ? static_cast<unsigned>(std::strtoul(dash + 1, nullptr, 10)) : lo;
    return MakeCallsLog(argv[2], n, lo, hi, std::strtod(argv[5], nullptr), lineEnd);
  }
  if (what == "tally" && argc <= 5)
    return MakeTally(argv[2], static_cast<unsigned>(n), argc == 5 ? argv[4] : nullptr);
  if (argc != 4) return Usage();
  if (what == "squish") return FillArea(argv[2], static_cast<unsigned>(n), true);
  if (what == "msgarea") return FillArea(argv[2], static_cast<unsigned>(n), false);
  if (what == "text") return MakeText(argv[2], static_cast<unsigned>(n));
  return Usage();
}
