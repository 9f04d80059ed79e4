// The BBS log scanner.
#include "hangstat/bbs_log.h"

#include <string>
#include <utility>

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
