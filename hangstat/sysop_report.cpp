// The sysop report: a heading box, part I (the ranked carrier-drop table)
// and part II (time-outs, leech attempts and warnings sent), whose pass also
// sends the warnings; unless QUIETMODE is set, a short summary on screen.
#include "hangstat/sysop_report.h"

#include <cstdio>
#include <string_view>

#include "hangstat/posting.h"
#include "hangstat/reports.h"
#include "hangstat/staged_output.h"
#include "hangstat/table.h"
#include "hangstat/text_ops.h"
#include "hangstat/warnings.h"
#include "platform/console.h"

namespace hangstat {

namespace {

constexpr std::string_view kCredit = " - Carrier Watch Report";
constexpr std::string_view kReleaseYear = " (1995)";
constexpr int kCreditField = 67;
constexpr int kReleaseField = 34;
constexpr std::string_view kUserHeading =
    "    USER                                # Of Drops To Date                   ";
constexpr std::string_view kPartTwoTitle = "PART II HANGSTAT SUPPLEMENTAL STATS";
constexpr std::string_view kScreenHeading =
    "    USER                             # Of Drops To Date ";

// twice / 2 to the nearest whole number, a half going to the even neighbour.
int HalfToEven(int twice) {
  int low = twice >= 0 ? twice / 2 : -((1 - twice) / 2);
  if (twice % 2 == 0 || low % 2 == 0) return low;
  return low + 1;
}

std::string Framed(const Settings& s, std::string_view content) {
  return Bar(s) + std::string(content) + Bar(s);
}

void ShowHeading(const std::string& bbsName) {
  auto& screen = platform::Console::screen();
  screen.move_to(8, HeadingColumn(bbsName.size()));
  screen.colour(15, 3);
  screen.line("   " + bbsName + "   ");
  screen.line();
  screen.line();
  screen.colour(5, 0);
  screen.line(kScreenHeading);
  screen.colour(9, 0);
  screen.line(std::string(60, '\xCD'));
  screen.colour(11, 0);
  screen.line();
  screen.flush();
}

// Every user with carrier drops, sysops included, as stored.
void ShowList(const Run& run) {
  auto& screen = platform::Console::screen();
  for (const TallyRow& row : run.tally) {
    if (row.drops > 0 && !row.name.empty())
      screen.line(Fit(row.name, kScreenNameField) + " " + FormatCount(row.drops));
  }
  screen.flush();
}

void WriteHeading(Run& run, platform::TextWriter& out, const std::string& bbsName) {
  const Settings& s = run.settings;
  const std::string credit = Blanks(26) + "HANGSTAT" + std::string(kCredit);
  const std::string release(kReleaseYear);
  const Margins margins = BbsNameMargins(bbsName.size());

  WriteLine(run, out, FrameLine(s, FrameEdge::kTop));
  WriteLine(
      run, out,
      Framed(s, s.TitleColour + Fit(credit, kCreditField) + ReportDate(platform::local_now())));
  WriteLine(run, out,
            Framed(s, s.TitleColour + Blanks(30) + kVersion + Fit(release, kReleaseField)));
  WriteLine(run, out,
            Framed(s, s.BbsNameColour + Blanks(margins.left) + bbsName + Blanks(margins.right)));
  WriteLine(run, out, FrameLine(s, FrameEdge::kSeparator));
  WriteLine(run, out, Framed(s, s.TitleColour + std::string(kUserHeading)));
  WriteRankedTable(run, out, FrameEdge::kSeparator);

  WriteLine(run, out, FrameLine(s, FrameEdge::kTop));
  WriteLine(run, out,
            Framed(s, s.TitleColour + Blanks(21) + std::string(kPartTwoTitle) + Blanks(21)));
  // This one separator has always been written without the frame colour.
  WriteLine(run, out, FrameLine(Settings{}, FrameEdge::kSeparator));
  WriteLine(run, out,
            Framed(s, s.TitleColour + "      USER" + Blanks(29) + "TimeOuts" + Blanks(6) +
                          "Leech-Z   Warning Msgs" + Blanks(2)));
}

}  // namespace

Margins BbsNameMargins(std::size_t length) {
  const int l = static_cast<int>(length);
  return {HalfToEven(80 - l), HalfToEven(74 - l)};
}

int HeadingColumn(std::size_t length) {
  return HalfToEven(76 - static_cast<int>(length));
}

std::string ReportDate(const platform::LocalTime& when) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", when.month, when.day, when.year);
  return text;
}

void WriteSupplementalStats(Run& run, platform::TextWriter& out, Posting& posting,
                            std::vector<WarningField>& fields) {
  const Settings& s = run.settings;
  WriteLine(run, out, FrameLine(s, FrameEdge::kSeparator));
  std::string line;
  for (std::size_t i = 0; i < run.tally.size(); ++i) {
    const TallyRow& row = run.tally[i];
    if (row.name.empty() || IsSysopName(s, row.name)) continue;
    const float shown = row.warningsSent + static_cast<float>(WarningsDue(run, posting, row));
    if (row.timeouts == 0 && row.leech == 0) continue;
    line.clear();
    AppendBar(line, s);
    line += s.NameColour;
    AppendNameField(line, row.name);
    line += s.CountColour;
    AppendNumberField(line, row.timeouts, 16);
    AppendNumberField(line, row.leech, 14);
    const std::size_t before = line.size();
    AppendNumberField(line, shown, kWarningField);
    fields.push_back({i, out.written() + before, line.size() - before, shown});
    AppendBar(line, s);
    WriteLine(run, out, line);
  }
  WriteLine(run, out, FrameLine(s, FrameEdge::kBottom));
}

void WriteSysopReport(Run& run) {
  const Settings& s = run.settings;
  const char* file = s.reportType == ReportType::kMec ? "SYSOP.MEC" : "SYSOP.RPT";
  auto staged =
      CreateStaged(run, s.reportPath + file, "REPORT PATH", "and so no warning was posted");
  if (!staged) return;
  platform::TextWriter& out = staged->out;

  const std::string bbsName = s.bbsName.substr(0, kMaxBbsName);
  if (!s.quietMode) ShowHeading(bbsName);
  WriteHeading(run, out, bbsName);
  if (!s.quietMode) ShowList(run);
  // The report is written whole, counting every due warning as posted,
  // before the first one goes out: a report that cannot be written stops
  // the run while nothing has been posted that the next run would repeat.
  Posting posting;
  std::vector<WarningField> fields;
  WriteSupplementalStats(run, out, posting, fields);
  FinishStaged(run, *staged);

  for (TallyRow& row : run.tally) {
    if (row.name.empty() || IsSysopName(s, row.name)) continue;
    WarnRow(run, posting, row);
  }
  // Rows whose posts failed show what was really sent, in the same width.
  // The warnings are out and marked now: whatever befalls the report, the
  // run must go on to save them.
  platform::Status put;
  for (const WarningField& f : fields) {
    const float sent = run.tally[f.row].warningsSent;
    if (sent != f.shown && put.ok())
      put = PatchStaged(*staged, f.offset,
                        Fit(NumberField(sent, kWarningField), static_cast<int>(f.width)));
  }
  if (put.ok()) put = CommitStaged(run, *staged);
  if (!put.ok())
    platform::Console::screen().line(std::string(" ") + file +
                                     " could not be put in place: " + put.message());
}

}  // namespace hangstat
