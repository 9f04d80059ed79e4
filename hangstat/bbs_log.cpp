// The BBS log scanner.
#include "hangstat/bbs_log.h"

#include <string>

#include "hangstat/text_files.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"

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

bool Has(std::string_view line, std::string_view marker) {
  return line.find(marker) != std::string_view::npos;
}

// " MAX  End", searched from its "M": a search led by the blank would stop
// at every word of the line.
bool HasEnd(std::string_view line) {
  for (std::size_t at = line.find(kEnd.substr(1), 1); at != std::string_view::npos;
       at = line.find(kEnd.substr(1), at + 1)) {
    if (line[at - 1] == ' ') return true;
  }
  return false;
}

DayEntry& OpenEntry(Run& run) {
  if (run.day.size() < static_cast<std::size_t>(run.currentEntry)) run.day.resize(run.currentEntry);
  return run.day[run.currentEntry - 1];
}

void CompleteEntry(Run& run, std::string_view line) {
  const long p = Position(line, kTag);
  const long q = Position(line, kOffLine);
  std::string name = CleanName(Cut(line, p + kNameOffset, q - kNameBase));
  run.callerPending = false;
  if (run.currentEntry >= kMaxDayEntries) {
    // No room for another open entry: this call and the later ones are lost.
    if (!run.dayFullReported) {
      run.dayFullReported = true;
      platform::Console::screen().line(" Day table full (" + std::to_string(kMaxDayEntries) +
                                       " calls): the call of " + name +
                                       " and later calls were not counted.");
    }
    OpenEntry(run) = DayEntry{};
    return;
  }
  OpenEntry(run).name = std::move(name);
  ++run.currentEntry;
  OpenEntry(run) = DayEntry{};
}

}  // namespace

void ScanBbsLine(Run& run, std::string_view line) {
  if (Has(line, kLeech)) {
    DayEntry& e = OpenEntry(run);
    e.name.clear();
    e.leeched = 1;
    run.callerPending = true;
  } else if (Has(line, kTimeout)) {
    DayEntry& e = OpenEntry(run);
    e.name.clear();
    e.timedOut = 1;
    run.callerPending = true;
  } else if (Has(line, kDropped)) {
    DayEntry& e = OpenEntry(run);
    e.name.clear();
    e.dropped = 1;
    run.callerPending = true;
  } else if (Has(line, kBegin) || HasEnd(line)) {
    OpenEntry(run) = DayEntry{};
    run.callerPending = false;
  }
  if (run.callerPending && Has(line, kOffLine)) CompleteEntry(run, line);
}

void ScanBbsLog(Run& run, std::string_view fileName) {
  if (!FileExists(fileName)) return;
  ForEachLine(run, fileName, [&run](std::string_view line) { ScanBbsLine(run, line); });
}

}  // namespace hangstat
