// A BBS log of any content, scanned as a run scans its MAXLOG files. The
// same lines cut into two logs must give the same day table, since a call
// may begin in one log and end in the next.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_support.h"
#include "hangstat/bbs_log.h"
#include "hangstat/log_markers.h"
#include "hangstat/trap.h"
#include "platform/text.h"

namespace {

void check(const hangstat::Run& run) {
  FUZZ_CHECK(run.currentEntry >= 1 && run.currentEntry <= hangstat::kMaxDayEntries);
  FUZZ_CHECK(run.day.size() >= static_cast<std::size_t>(run.currentEntry));
  for (int e = 0; e < run.currentEntry; ++e) {
    const hangstat::DayEntry& entry = run.day[e];
    for (int flag : {entry.dropped, entry.timedOut, entry.leeched})
      FUZZ_CHECK(flag == 0 || flag == 1);
    if (e == run.currentEntry - 1) {
      FUZZ_CHECK(entry.name.empty());  // the open entry
      continue;
    }
    // Only a call that had an event is completed, its name cut clean.
    FUZZ_CHECK(entry.dropped + entry.timedOut + entry.leeched > 0);
    FUZZ_CHECK(entry.name.empty() || (entry.name.front() != ' ' && entry.name.back() != ' '));
  }
}

bool same(const hangstat::Run& a, const hangstat::Run& b) {
  if (a.currentEntry != b.currentEntry || a.callerPending != b.callerPending) return false;
  for (int e = 0; e < a.currentEntry; ++e) {
    const hangstat::DayEntry &x = a.day[e], &y = b.day[e];
    if (x.name != y.name || x.dropped != y.dropped || x.timedOut != y.timedOut ||
        x.leeched != y.leeched)
      return false;
  }
  return true;
}

// The fast searches of each width against the plain ones, with the bytes
// moved across every block edge: each start within one block, each end
// within one block, and the search started at each place of the first block
// (the moved bytes already put every other place at the block's start).
void check_searches(std::string_view bytes) {
  for (std::size_t k = 0; k <= hangstat::kMarkerBlock && k <= bytes.size(); ++k) {
    const std::string_view from = bytes.substr(k), upto = bytes.substr(0, bytes.size() - k);
    FUZZ_CHECK(hangstat::MarkersIn(from) == hangstat::MarkersInPlain(from));
    FUZZ_CHECK(hangstat::MarkersIn(upto) == hangstat::MarkersInPlain(upto));
    for (const std::string_view b : {from, upto}) {
      const std::size_t back = b.find_last_of("\r\n");
      // The plain answers from each start: found again only once passed.
      std::size_t marker = hangstat::NextMarkerPlain(b, 0), end = b.find_first_of("\r\n");
      std::size_t event = hangstat::NextEventPlain(b, 0);
      const std::size_t starts = k == 0 ? hangstat::kMarkerBlock + 1 : 1;
      for (std::size_t at = 0; at <= starts; ++at) {
        if (marker < at) marker = hangstat::NextMarkerPlain(b, at);
        if (event < at) event = hangstat::NextEventPlain(b, at);
        if (end < at) end = b.find_first_of("\r\n", at);
        for (const hangstat::SearchWidth width : hangstat::kSearchWidths) {
          const hangstat::UsingSearchWidth use(width);
          FUZZ_CHECK(hangstat::NextMarker(b, at) == marker);
          FUZZ_CHECK(hangstat::NextEvent(b, at) == event);
          if (at > b.size()) continue;
          FUZZ_CHECK(hangstat::LineEndFrom(b, at) == std::min(end, b.size()));
          // The start of the line that the last position is in, looked for
          // back to `at`.
          FUZZ_CHECK(hangstat::LineStartOf(b, b.size(), at) ==
                     (back == std::string_view::npos || back < at ? at : back + 1));
        }
      }
    }
  }
}

// The log's lines one by one, split where a CR or an LF stands: what the
// scan over whole buffers must give while no line is longer than the kept
// bytes.
bool line_by_line(hangstat::Run& run, std::string_view bytes) {
  std::size_t from = 0;
  while (from <= bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = bytes.size();
    if (end - from > platform::kKeepBytes) return false;
    hangstat::ScanBbsLine(run, bytes.substr(from, end - from));
    from = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::setup(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::on_input(data, size);
  const fuzz::InWorkDir here;  // the reader takes its file from the current directory
  const std::string_view bytes = fuzz::bytes_of(data, size);
  check_searches(bytes.substr(0, 4096));
  // Cut after a line end, so that no line is split.
  std::size_t cut = bytes.find('\n', size / 2);
  cut = cut == std::string_view::npos ? size : cut + 1;
  fuzz::write_file("MAX.LOG", bytes);
  fuzz::write_file("MAX1.LOG", bytes.substr(0, cut));
  fuzz::write_file("MAX2.LOG", bytes.substr(cut));

  // The whole log scanned with each search width; the log cut in two with
  // the widest.
  hangstat::Run whole, parts;
  const bool finished = fuzz::finishes<hangstat::RunStopped>([&] {
    hangstat::ScanBbsLog(whole, "MAX.LOG");
    hangstat::ScanBbsLog(parts, "MAX1.LOG");
    hangstat::ScanBbsLog(parts, "MAX2.LOG");
  });
  if (!finished) return 0;  // the run's own stop, with its message
  check(whole);
  FUZZ_CHECK(same(whole, parts));
  for (const hangstat::SearchWidth width : hangstat::kSearchWidths) {
    if (!hangstat::SearchWidthRuns(width)) continue;
    const hangstat::UsingSearchWidth use(width);
    hangstat::Run again;
    if (fuzz::finishes<hangstat::RunStopped>([&] { hangstat::ScanBbsLog(again, "MAX.LOG"); }))
      FUZZ_CHECK(same(whole, again));
  }
  hangstat::Run lines;
  bool fits = true;
  if (fuzz::finishes<hangstat::RunStopped>([&] { fits = line_by_line(lines, bytes); }) && fits)
    FUZZ_CHECK(same(whole, lines));
  return 0;
}
