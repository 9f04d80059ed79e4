// The BBS log scanner.
#include "hangstat/bbs_log.h"

#include <string>
#include <utility>

#include "hangstat/dry_run.h"
#include "hangstat/log_journal.h"
#include "hangstat/log_markers.h"
#include "hangstat/long_line.h"
#include "hangstat/tally.h"
#include "hangstat/text_files.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"

namespace hangstat {

namespace {

constexpr std::string_view kTag = "MAX";

// The off-line line is "<18-character prefix>MAX  <name> off-line. ...": the
// name is cut from the fixed place after the tag up to the marker.
constexpr long kNameOffset = 4;
constexpr long kNameBase = 23;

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

// No call is open: no line but an event's changes the open entry, which
// every reset leaves empty.
bool Idle(const Run& run) {
  if (run.callerPending || run.day.size() < static_cast<std::size_t>(run.currentEntry)) return false;
  const DayEntry& e = run.day[run.currentEntry - 1];
  return e.name.empty() && e.dropped == 0 && e.timedOut == 0 && e.leeched == 0;
}

// Every marker of the table and the tag, for lines longer than the kept bytes.
constexpr std::string_view kAllMarkers[] = {kLeech, kTimeout, kDropped, kBegin,
                                            kEnd,   kOffLine, kTag};
constexpr std::size_t kTagIndex = 6;
constexpr std::size_t kOffLineIndex = 5;
static_assert(kMarkerCount == kTagIndex && kMarkers[kOffLineIndex].text == kOffLine);

// The caller's name of an off-line line that fits in the kept bytes.
std::string NameOf(std::string_view line) {
  const long p = Position(line, kTag);
  const long q = Position(line, kOffLine);
  return CleanName(Cut(line, p + kNameOffset, q - kNameBase));
}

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
  ApplyMarkers(run, MarkersIn(line), [line] { return NameOf(line); });
}

namespace {

// Splits the read buffers of a log into lines. A CR, an LF and a CR LF each
// end a line; taking every CR and LF as an end of its own adds only empty
// lines, which hold no marker. Of the lines wholly inside a buffer only those
// that hold a marker are looked at; a line that runs across buffers is
// gathered as the line reader would, kept bytes and all.
class LogLines {
 public:
  explicit LogLines(Run& run) : run_(run), rest_(kAllMarkers, kTagIndex, kNameOffset) {}

  // `bytes` start at offset `at` of the log.
  void block(std::string_view bytes, std::uint64_t at) {
    at_ = at;
    std::size_t from = 0;
    if (open_) {
      from = LineEndFrom(bytes, 0);
      take(bytes.substr(0, from));
      if (from == bytes.size()) return;
      finish();
      ++from;
    }
    // The bytes after the last line end begin a line that the next buffer
    // goes on with.
    const std::size_t end = LineStartOf(bytes, bytes.size(), from);
    whole_lines(bytes.substr(0, end), from);
    if (end < bytes.size()) {
      open_ = true;
      openStart_ = at + end;
      take(bytes.substr(end));
    }
  }

  // The last line of the log, when it has no line end.
  void end() {
    if (open_) finish();
  }

 private:
  // The lines of bytes[from..], each with its end. A line's markers are the
  // anchors found in it: the search goes on from each one, and its next find
  // past the line's end is where the next marker line is. While no call is
  // open only an event changes anything, so the search looks for events
  // alone and the line it finds is searched whole.
  void whole_lines(std::string_view bytes, std::size_t from) {
    bool idle = Idle(run_);
    std::size_t p = idle ? NextEvent(bytes, from) : NextMarker(bytes, from);
    while (p != std::string_view::npos) {
      // No marker holds a line end: its line is found from it outwards.
      const std::size_t anchor = p;
      const std::size_t last = LineEndFrom(bytes, p);
      unsigned found = 0;
      if (idle) {
        p = std::string_view::npos;
      } else {
        do {
          found |= MarkersAtAnchor(bytes, p);
          p = NextMarker(bytes, p + 1);
        } while (p < last);
      }
      // The line's start is looked for only when its name is cut or it may
      // be longer than the kept bytes.
      const auto line = [&] {
        const std::size_t first = LineStartOf(bytes, anchor, from);
        return bytes.substr(first, last - first);
      };
      const bool was = run_.callerPending;
      if (last - from <= platform::kKeepBytes || line().size() <= platform::kKeepBytes) {
        if (idle) found = MarkersIn(line());
        ApplyMarkers(run_, found, [&] { return NameOf(line()); });
      } else {
        const std::string_view whole = line();
        const std::string_view kept = whole.substr(0, platform::kKeepBytes);
        rest_.more(kept, whole.substr(platform::kKeepBytes));
        ScanLongBbsLine(run_, kept, rest_);
        rest_.reset();
      }
      track(was, [&] { return at_ + LineStartOf(bytes, anchor, from); });
      from = last + 1;
      const bool before = idle;
      idle = Idle(run_);
      if (idle) {
        p = NextEvent(bytes, from);
      } else if (before) {
        p = NextMarker(bytes, from);
      }
    }
  }

  // More bytes of the open line: up to the kept bytes into it, the rest
  // streamed past.
  void take(std::string_view bytes) {
    const std::size_t room = platform::kKeepBytes - line_.size();
    if (bytes.size() <= room) {
      line_.append(bytes);
      return;
    }
    line_.append(bytes.substr(0, room));
    rest_.more(line_, bytes.substr(room));
  }

  // Where the counts of the log may end: at the start of the line that
  // opened a call with an event, until a line closes it.
  template <class Start>
  void track(bool was, Start start) {
    if (!was && run_.callerPending) HoldFrom(run_, start());
    if (was && !run_.callerPending) ReleaseHeld(run_);
  }

  void finish() {
    const bool was = run_.callerPending;
    if (!rest_.cut_short()) {
      ScanBbsLine(run_, line_);
    } else {
      ScanLongBbsLine(run_, line_, rest_);
      rest_.reset();
    }
    track(was, [this] { return openStart_; });
    line_.clear();
    open_ = false;
  }

  Run& run_;
  LongLine rest_;
  std::string line_;  // the kept bytes of the open line
  bool open_ = false;
  std::uint64_t at_ = 0;         // the log offset of the block being split
  std::uint64_t openStart_ = 0;  // and of the open line
};

}  // namespace

void ScanBbsLog(Run& run, std::string_view fileName) {
  if (!FileExists(fileName) || !LogThere(run, fileName)) {
    if (!fileName.empty()) SayMissing("MAXLOG", fileName, "cannot be opened");
    return;
  }
  LogLines lines(run);
  std::uint64_t at = 0;
  const bool whole = ForEachPiece<std::string_view>(
      run, fileName,
      [&lines, &at](platform::TextReader& in, std::string_view& bytes) -> platform::Result<bool> {
        auto got = in.read_block();
        if (!got.ok()) return got.status();
        bytes = *got;
        at = in.position() - bytes.size();
        if (!bytes.empty()) return true;
        lines.end();  // the last line, read like every other before the log is marked read
        return false;
      },
      [&lines, &at](std::string_view bytes) { lines.block(bytes, at); });
  if (whole) run.logsRead.emplace_back(fileName);
}

}  // namespace hangstat
