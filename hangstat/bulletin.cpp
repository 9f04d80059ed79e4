// The public bulletins: HANGSTAT.MEC (the built-in notice, then the ranked
// table) and the header-file bulletin (the sysop's header, an empty line,
// then the ranked table).
#include "hangstat/bulletin.h"

#include <string_view>

#include "hangstat/reports.h"
#include "hangstat/staged_output.h"
#include "hangstat/table.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

// This tag is written on both sides of runs of blanks. Tags in square brackets take no screen
// column, so the widths below count only the text between them.
constexpr std::string_view kBlueOnBlue = "[blue on blue]";

struct Panel {
  std::string_view text;  // 47 visible columns
  bool narrowTail;        // the tail that starts with five blanks
};

// Notice lines 4 to 19; the first casts the top of the shadow.
constexpr Panel kPanels[] = {
    {"  While many times it is due to unforseen      ", false},
    {"  incidents, there are also many times when    ", false},
    {"  carrier drops can be prevented. This message ", false},
    {"  is just a friendly reminder of who the users ", false},
    {"  are who frequently hang up, without using    ", true},
    {"  the [red on green]G)oodbye [white on green]command at the various menus.   ", false},
    {"  Unfortunatly when this happens, it can often ", false},
    {"  tie up the BBS, so that other users can not  ", false},
    {"  get through.  Because of that fact, it is    ", true},
    {"  considered [magenta on green]BAD MANNERS[white on green] to drop carrier.      ", false},
    {"  Thank you for your co-operation!             ", false},
    {"                                               ", false},
    {"  The following list shows who drops carrier   ", false},
    {"  the most, and who needs to try to prevent    ", false},
    {"  it from happening.                           ", false},
    {"                                               ", false},
};

// A blank row of 78 columns, the width that every other notice line must also add up to.
std::string BlueLine() {
  return std::string(kBlueOnBlue) + Blanks(78) + std::string(kBlueOnBlue);
}

// Every panel row is 78 columns wide: a margin of 12, the text of 47, one shadow character and a
// tail of 18. A narrow tail is split by a colour tag into 5 and 13 blanks, so the sum stays the
// same. Text of another width would push the shadow out of line.
std::string PanelLine(const Panel& panel, char shadow) {
  std::string line = std::string(kBlueOnBlue) + Blanks(12) + "[white on green]";
  line += panel.text;
  line += "[black on blue]";
  line += shadow;
  if (panel.narrowTail) line += Blanks(5);
  line += kBlueOnBlue;
  line += Blanks(panel.narrowTail ? 13 : 18);
  line += kBlueOnBlue;
  return line;
}

}  // namespace

std::vector<std::string> NoticeLines() {
  std::vector<std::string> lines;
  lines.push_back(BlueLine());
  lines.push_back("[white on blue]" + Blanks(27) + "HangStat Carrier Watch" + Blanks(29) +
                  std::string(kBlueOnBlue));
  lines.push_back(BlueLine());
  bool first = true;
  for (const Panel& panel : kPanels) {
    // In the DOS character set these are the lower half block and the full block, so the shadow
    // begins half a row below the panel's top edge and runs solid from the second row on.
    lines.push_back(PanelLine(panel, first ? '\xDC' : '\xDB'));
    first = false;
  }
  // The bottom shadow starts at 13 blanks, one column right of the panel, and its 47 upper half
  // blocks end under the shadow column at the right (13 + 47 = 12 + 47 + 1).
  lines.push_back("[black on blue]" + Blanks(13) + std::string(47, '\xDF') +
                  std::string(kBlueOnBlue) + Blanks(18) + std::string(kBlueOnBlue));
  // The column heads of the ranked table that follows; 5 + 4 + 32 + 26 + 11 gives 78 again. The
  // last tag goes back to a black ground, so the blue does not run on into the table.
  lines.push_back("[white on blue]" + Blanks(5) + "NAME" + Blanks(32) +
                  "# Of Carrier Drops to Date" + Blanks(11) + "[white on black]");
  return lines;
}

std::string HeaderBulletinName(const Settings& settings) {
  const std::string& header = settings.headerFile;
  const auto dot = header.find('.');
  return settings.mecPath + "HANGSTAT" + (dot == std::string::npos ? header : header.substr(dot));
}

namespace {

// A bulletin that cannot be put in place whole stops the run before any
// warning goes out.
void PutInPlace(Run& run, StagedOutput& staged) {
  // The staged text must be finished before it is committed; the result of the commit goes to
  // Trap.
  FinishStaged(run, staged);
  Trap(run, CommitStaged(run, staged));
}

}  // namespace

void WritePublicBulletin(Run& run) {
  auto staged = CreateStaged(run, run.settings.mecPath + "HANGSTAT.MEC", "MECPATH");
  if (!staged) return;
  for (const std::string& line : NoticeLines()) WriteLine(run, staged->out, line);
  WriteRankedTable(run, staged->out, FrameEdge::kTop);
  PutInPlace(run, *staged);
}

void WriteHeaderBulletin(Run& run) {
  // Cleared first, so that a failed open of an earlier step is not taken for one of this bulletin.
  run.openFailed = false;
  const std::string name = HeaderBulletinName(run.settings);
  if (!FileExists(run.settings.headerFile)) {
    SayMissing("HEADERFILE", run.settings.headerFile, "cannot be opened",
               "the bulletin " + name + " was not written");
    LeaveUndone(run);
    return;
  }
  // A bulletin name that falls on the header itself would destroy the
  // sysop's header; such a bulletin is not written.
  if (platform::same_file(run.settings.headerFile, name)) {
    platform::Console::screen().line(" HEADERFILE " + run.settings.headerFile +
                                     " would be replaced by its own bulletin " + name +
                                     ": the bulletin was not written.");
    LeaveUndone(run);
    return;
  }

  // The header is read whole before any output is staged, so a header that cannot be read leaves
  // no half-made bulletin. A Ctrl-Z ends the text, as in DOS text files.
  auto lines = ReadLines(run, run.settings.headerFile, /*ctrl_z_ends=*/true);
  if (!lines) return;

  auto staged = CreateStaged(run, name, "MECPATH");
  if (!staged) return;
  for (const std::string& text : *lines) WriteLine(run, staged->out, text);
  WriteLine(run, staged->out, "");
  WriteRankedTable(run, staged->out, FrameEdge::kTop);
  PutInPlace(run, *staged);
}

}  // namespace hangstat
