// The notes of a dry run and the lines that show them.
#include "hangstat/dry_run.h"

#include <algorithm>
#include <unordered_map>

#include "hangstat/log_journal.h"
#include "hangstat/text_ops.h"
#include "hangstat/warnings.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

std::string LookedUp(std::string_view dosName) {
  const std::string host = platform::resolve_path(dosName);
  return host == dosName ? std::string(dosName)
                         : std::string(dosName) + " (looked up as " + host + ")";
}

// "2 carrier drops, 1 input time-out"
std::string Counts(float drops, float timeouts, float leech) {
  std::string text;
  auto add = [&text](float n, const char* one, const char* many) {
    // Zero counts are left out, so three zeros give an empty text, which CountsAdded takes as
    // "nothing to show".
    if (n == 0) return;
    if (!text.empty()) text += ", ";
    text += FormatCount(n) + " " + (n == 1 ? one : many);
  };
  add(drops, "carrier drop", "carrier drops");
  add(timeouts, "input time-out", "input time-outs");
  add(leech, "leech attempt", "leech attempts");
  return text;
}

void Section(std::string_view title, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  auto& screen = platform::Console::screen();
  screen.line(" " + std::string(title));
  for (const std::string& line : lines) screen.line("   " + line);
}

// Each user whose counts the run adds, in the table's order.
std::vector<std::string> CountsAdded(const Run& run) {
  // Keyed by upper-case name, so a difference in letter case does not make a user look new. The
  // pointers lead into run.dry.tableRead, which must stay unchanged while the map is in use; of
  // rows sharing a key the first one counts.
  std::unordered_map<std::string, const TallyRow*> before;
  for (const TallyRow& row : run.dry.tableRead)
    if (!row.name.empty()) before.emplace(Upper(row.name), &row);
  std::vector<std::string> lines;
  for (const TallyRow& row : run.tally) {
    if (row.name.empty()) continue;
    const auto found = before.find(Upper(row.name));
    // A user missing from the table read is compared with a blank row, so the full counts show as
    // added. With 3 drops before and 5 now, the line says "2 carrier drops".
    const TallyRow was = found == before.end() ? TallyRow{} : *found->second;
    const std::string added =
        Counts(row.drops - was.drops, row.timeouts - was.timeouts, row.leech - was.leech);
    if (!added.empty()) lines.push_back(row.name + ": " + added);
  }
  return lines;
}

}  // namespace

void WouldDeleteCountedLog(Run& run, const std::string& log) {
  // The name goes in as given, not as looked up, because LogThere compares it exactly. The file
  // still exists in a dry run, and without this entry the door scan would read calls the table
  // already holds.
  run.dry.gone.push_back(log);
  run.dry.journal.push_back("delete " + LookedUp(log) + ": its calls are in HANGSTAT.DAT");
}

// Noted before the log's content has been compared with the mark, hence the condition in the text:
// SkipCounted decides later, and counts the whole log if those bytes differ.
void WouldSkipCounted(Run& run, const LogMark& mark) {
  run.dry.journal.push_back("skip the first " + std::to_string(mark.counted) + " bytes of " +
                            LookedUp(mark.name) + ", counted before, if they are unchanged");
}

void WouldRewriteJournal(Run& run, bool remove) {
  run.dry.journal.push_back(remove ? "empty HANGSTAT.JNL"
                                   : "write HANGSTAT.JNL anew with what is still to be done");
}

void WouldWrite(Run& run, std::string_view what, const std::string& path) {
  std::string line = LookedUp(path);
  if (!what.empty()) line += " (" + std::string(what) + ")";
  run.dry.writes.push_back(std::move(line));
}

void WouldPost(Run& run, TallyRow& row, std::string_view subject, float count) {
  // The files that serve posting are noted once, with the first warning, however many follow. The
  // test relies on the post being added only afterwards.
  if (run.dry.posts.empty()) {
    WouldWrite(run, "a warning's record while it is posted", kJournalFile);
    WouldWrite(run, "for each post, removed after it", kContentsFile);
    WouldWrite(run, "for each post, removed after it", kPosterConfig);
  }
  run.dry.posts.push_back(row.name + ": " + std::string(subject) + ", count " + FormatCount(count));
}

// The log is not added to `gone`: this deletion belongs to the end of the run, so the log still
// counts as there for the scans.
void WouldDeleteLog(Run& run, const std::string& log) {
  run.dry.deletes.push_back(LookedUp(log));
}

void NoteTableRead(Run& run) {
  // A full copy, since counting changes run.tally in place. It has to be taken after the table is
  // read and before the first count, or CountsAdded would compare against the wrong totals.
  run.dry.tableRead = run.tally;
}

bool LogThere(const Run& run, std::string_view log) {
  // A real run has carried out the journal's deletions itself, so the file's own presence settles
  // the matter.
  if (!run.dryRun) return true;
  return std::find(run.dry.gone.begin(), run.dry.gone.end(), log) == run.dry.gone.end();
}

int EndDryRun(Run& run) {
  auto& screen = platform::Console::screen();
  screen.line(" Dry run: nothing was written, posted or deleted. A real run would:");
  Section("after the run stopped earlier (HANGSTAT.JNL):", run.dry.journal);
  // Kept in a variable because the same list also decides below whether the run would change
  // nothing.
  const std::vector<std::string> counts = CountsAdded(run);
  Section("add these counts:", counts);
  Section("post these warnings:", run.dry.posts);
  Section("write these files:", run.dry.writes);
  Section("delete these logs:", run.dry.deletes);
  if (run.dry.journal.empty() && counts.empty() && run.dry.posts.empty() &&
      run.dry.writes.empty() && run.dry.deletes.empty())
    screen.line("   change nothing.");
  // The notes do not affect the status: a dry run that lists many changes still returns 0 when
  // exitCode is kExitDone.
  switch (run.exitCode) {
    case kExitDone:
      return 0;
    case kExitUndone:
      screen.line(" Status 2: a real run would leave something undone (the lines above say what).");
      return 2;
    default:
      // A run under way (a real run's 3) stops a real run too.
      screen.line(" Status 1: a real run would stop (the lines above say why).");
      return 1;
  }
}

}  // namespace hangstat
