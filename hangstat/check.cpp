// hangstat --check: the configuration and every file it names, judged the way
// a run would meet them, without making, changing or removing anything.
#include "hangstat/check.h"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "hangstat/posting.h"
#include "hangstat/run_lock.h"
#include "hangstat/settings.h"
#include "hangstat/tally.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

// The keywords in the order a run tries them, with the column their value is
// cut at; a value of 0 marks a keyword without a value.
struct Keyword {
  // Looked for anywhere in the upper-cased line, not just at its start.
  std::string_view name;
  // Counted from 0 and from the start of the line, wherever the keyword stands: MAXLOG has 7, so
  // its value begins at the eighth character.
  std::size_t column;
};
// SYSOP must stay first, because CheckKeywords looks for it only at the front of the keywords it
// found. The table serves the messages alone; ApplyKnownLine reads the values itself, so order and
// columns here have to agree with it.
constexpr std::array<Keyword, 20> kKeywords = {{{"SYSOP", 5},
                                                {"BBSNAME", 8},
                                                {"REPORT TYPE", 12},
                                                {"MAXLOG", 7},
                                                {"HEADERFILE", 11},
                                                {"REPORT PATH", 11},
                                                {"MAKEMEC", 0},
                                                {"MECPATH", 7},
                                                {"QUIETMODE", 0},
                                                {"ADDRESS", 7},
                                                {"MSGPATH", 7},
                                                {"CDTHRESHOLD", 12},
                                                {"CDCONTENT", 9},
                                                {"TOTHRESHOLD", 12},
                                                {"TOCONTENT", 9},
                                                {"LZTHRESHOLD", 12},
                                                {"LZCONTENT", 9},
                                                {"SORTBY", 7},
                                                {"BLUEWAVE", 9},
                                                {"RPTCOLOUR", 10}}};

// Prints the findings and counts them. Only problem() raises the count that decides the exit code;
// say() is for notes and good news.
class Checker {
 public:
  int problems = 0;

  void problem(const std::string& where, const std::string& text) {
    ++problems;
    say(where, text);
  }
  void say(const std::string& where, const std::string& text) {
    platform::Console::screen().line(where + ": " + text);
  }
};

std::string At(int line) {
  return std::string(kConfigFile) + ":" + std::to_string(line);
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// What the sysop meant as the value: the text after the keyword's own word
// (and an '=' or ':' after it), wherever the keyword stands.
std::string MeantValue(std::string_view upper, std::size_t at, std::size_t length) {
  // Skips the rest of the word, then the separators. "MAXLOG = C:\BBS.LOG" gives C:\BBS.LOG here,
  // while CutValue from column 7 gives "= C:\BBS.LOG"; CheckKeywords reports that difference.
  std::size_t from = at + length;
  while (from < upper.size() && upper[from] != ' ' && upper[from] != '\t' && upper[from] != '=' &&
         upper[from] != ':')
    ++from;
  while (from < upper.size() &&
         (upper[from] == ' ' || upper[from] == '\t' || upper[from] == '=' || upper[from] == ':'))
    ++from;
  return std::string(Trim(upper.substr(std::min(from, upper.size()))));
}

// A line that ends before the column has an empty value; the length test is needed because substr
// throws when it starts past the end.
std::string CutValue(std::string_view upper, std::size_t column) {
  return std::string(Trim(upper.size() > column ? upper.substr(column) : std::string_view{}));
}

// The keywords of one line: the one that decides it, a SYSOP read beside it,
// and any other keyword that the line holds but that is not read.
void CheckKeywords(Checker& c, int number, std::string_view line) {
  const std::string u = Upper(line);
  std::vector<const Keyword*> found;
  // The matches are kept in table order, not in the order they have on the line, so the front one
  // is the keyword a run tries first.
  for (const Keyword& k : kKeywords)
    if (u.find(k.name) != std::string::npos) found.push_back(&k);
  if (found.empty()) {
    c.problem(At(number), "unknown keyword in " + Quoted(Trim(line)) + " (the line is ignored)");
    return;
  }
  const bool sysop = found.front()->name == "SYSOP";
  // For "BBSNAME SYSOP HAVEN" both keywords are found, and the text from the sixth character, "ME
  // SYSOP HAVEN", is reported as the sysop name.
  if (sysop && found.size() > 1)
    c.problem(At(number), "SYSOP inside the " + std::string(found[1]->name) +
                              " line: the line is read as both, and " +
                              Quoted(Trim(line.substr(5))) + " becomes a sysop name");
  // SYSOP decides a line only when it stands alone there; beside another keyword, the next one in
  // table order decides.
  const Keyword& decides = sysop && found.size() > 1 ? *found[1] : *found.front();
  // "MAXLOG C:\BLUEWAVE\MAX.LOG" holds two keywords: MAXLOG comes first in the table and decides,
  // and BLUEWAVE is reported as not read.
  for (const Keyword* other : found)
    if (other != &decides && other->name != "SYSOP")
      c.problem(At(number), std::string(other->name) + " inside the " +
                                std::string(decides.name) + " line is not read");
  // MAKEMEC and QUIETMODE have no value to compare.
  if (decides.column == 0) return;
  const std::size_t at = u.find(decides.name);
  const std::string cut = CutValue(u, decides.column);
  const std::string meant = MeantValue(u, at, decides.name.size());
  // Both texts come from the upper-cased line, so letter case makes no difference, and the message
  // shows the value in capitals.
  if (cut != meant)
    c.problem(At(number), std::string(decides.name) + " takes its value from column " +
                              std::to_string(decides.column + 1) + ": " + Quoted(cut) +
                              ", not " + Quoted(meant));
}

enum class Kind { kFile, kFolder, kBase };

// Every keyword not named here is judged as a file to be read, so a new keyword for a folder or a
// message base has to be added.
Kind KindOf(std::string_view keyword) {
  if (keyword == "REPORT PATH" || keyword == "MECPATH") return Kind::kFolder;
  if (keyword == "MSGPATH") return Kind::kBase;
  return Kind::kFile;
}

// Each path gets exactly one verdict, since every case returns. The resolved host path is only
// shown; the tests are given the value as written. A dropped drive letter is a note before the
// verdict and does not count as a problem.
void CheckPath(Checker& c, int number, const NamedPath& path) {
  const std::string where = At(number);
  const std::string named = path.keyword + " " + path.value;
  const std::string host = platform::resolve_path(path.value);
  if (platform::drive_dropped(path.value))
    c.say(where, named + ": the drive letter is dropped on this host (looked up as " + host + ")");
  const std::string as = named + " (looked up as " + host + ")";
  switch (KindOf(path.keyword)) {
    case Kind::kFile: {
      // Existence is tested before the open, so that a missing file and one this user may not read
      // get different messages.
      if (!platform::entry_exists(path.value)) return c.problem(where, as + ": not found");
      auto opened = platform::File::open(path.value, platform::OpenMode::kReadRegular);
      if (!opened.ok()) return c.problem(where, as + ": cannot be read by this user");
      (void)opened->close();
      return c.say(where, as + ": found");
    }
    case Kind::kFolder: {
      if (!platform::is_directory(path.value)) return c.problem(where, as + ": no such folder");
      if (!platform::directory_takes_new_files(path.value))
        return c.problem(where, as + ": this user cannot make files in it");
      return c.say(where, as + ": found");
    }
    case Kind::kBase: {
      // The base is looked for first; the folder test after it only picks the clearer of two
      // messages.
      if (NamesAnArea(path.value)) return c.say(where, as + ": a Squish base");
      if (platform::is_directory(path.value))
        return c.problem(where, as + ": a folder, not a Squish base (warnings are posted into "
                                     "Squish bases only)");
      return c.problem(where, as + ": no Squish base (.sqd and .sqi) there");
    }
  }
}

// The thresholds and their templates, as a run would meet them.
struct Warned {
  const char* threshold;
  const char* content;
  // Members are named by pointer, so the same table reads the settings of the whole file and those
  // of a single line. A level of 0 means the warning is off.
  float Settings::* level;
  std::string Settings::* file;
};
constexpr std::array<Warned, 3> kWarned = {{
    {"CDTHRESHOLD", "CDCONTENT", &Settings::cdThreshold, &Settings::cdContent},
    {"TOTHRESHOLD", "TOCONTENT", &Settings::toThreshold, &Settings::toContent},
    {"LZTHRESHOLD", "LZCONTENT", &Settings::lzThreshold, &Settings::lzContent},
}};

// Works in three steps: each line is judged and its paths are collected, then the paths are
// checked, then the rules that need the whole file. The settings of the run gather all lines,
// while a fresh Settings shows what one line gives.
void CheckConfiguration(Checker& c, Run& run) {
  Settings& all = run.settings;
  // The last line that set each threshold, for the message about a missing template; it is used
  // only when the final level is not 0.
  std::array<int, kWarned.size()> thresholdLine{};
  std::vector<std::pair<int, NamedPath>> paths;
  ForEachSettingsLine(run, [&](int number, std::string_view line) {
    if (!IsSettingsLine(line)) return;
    CheckKeywords(c, number, line);
    // A log that this line names but that leaves the full list no longer was turned away: with 8
    // logs held, the size stays 8 while the line alone yields 1.
    const std::size_t logsBefore = all.bbsLogs.size(), doorsBefore = all.doorLogs.size();
    ApplyKnownLine(all, line);
    // What this line names on its own; a ninth log of a kind is not read.
    Settings one;
    ApplyKnownLine(one, line);
    if (!one.bbsLogs.empty() && all.bbsLogs.size() == logsBefore)
      c.problem(At(number), "more than " + std::to_string(kMaxBbsLogs) +
                                " MAXLOG lines: this log is not read");
    if (!one.doorLogs.empty() && all.doorLogs.size() == doorsBefore)
      c.problem(At(number), "more than " + std::to_string(kMaxDoorLogs) +
                                " BLUEWAVE lines: this log is not read");
    const std::string u = Upper(line);
    // The root, and no doubt not what was meant.
    if (one.reportPath == "\\" && CutValue(u, 11).empty())
      c.problem(At(number), "REPORT PATH is blank: the reports go to the root folder \\");
    if (one.mecPath == "\\" && CutValue(u, 7).empty())
      c.problem(At(number), "MECPATH is blank: the bulletins go to the root folder \\");
    for (std::size_t w = 0; w < kWarned.size(); ++w)
      if (one.*kWarned[w].level != 0) thresholdLine[w] = number;
    // Taken from the single line's settings, so that each path keeps the number of the line that
    // named it.
    for (NamedPath& path : SettingsPaths(one)) paths.emplace_back(number, std::move(path));
  });
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& [number, path] = paths[i];
    CheckPath(c, number, path);
    // A run reads a log named twice once, whatever the spelling.
    for (std::size_t j = 0; j < i; ++j)
      if (paths[j].second.keyword == path.keyword &&
          (path.keyword == "MAXLOG" || path.keyword == "BLUEWAVE") &&
          platform::same_file(paths[j].second.value, path.value)) {
        c.problem(At(number), path.keyword + " " + path.value + ": the log of line " +
                                  std::to_string(paths[j].first) + " again; it is read once");
        break;
      }
  }

  // Becomes true when at least one kind of warning has both a level and a template. Without such a
  // kind, a missing ADDRESS, MSGPATH or poster is no problem.
  bool warns = false;
  for (std::size_t w = 0; w < kWarned.size(); ++w) {
    if (all.*kWarned[w].level == 0) continue;
    if ((all.*kWarned[w].file).empty())
      c.problem(At(thresholdLine[w]), std::string(kWarned[w].threshold) + " without " +
                                          kWarned[w].content + ": these warnings are not posted");
    else
      warns = true;
  }
  if (warns && all.address.empty())
    c.problem(kConfigFile, "thresholds without ADDRESS: no warnings are posted");
  if (warns && all.msgPath.empty())
    c.problem(kConfigFile, "thresholds without MSGPATH: no warnings are posted");
  const std::string poster = FindPoster();
  if (!poster.empty())
    c.say("quiller", "found at " + poster);
  else if (warns)
    c.problem("quiller", "not found: no warnings can be posted");
  else
    c.say("quiller", "not found (no warnings are configured)");
}

// HANGSTAT.DAT is read by the run's own reader; what stops it stops a run.
void CheckTally(Checker& c, Run& run) {
  // A missing table is normal before the first run, so only the right to make files in the current
  // folder is tested.
  if (!platform::entry_exists(kTallyFile)) {
    if (!platform::directory_takes_new_files(""))
      c.problem(kTallyFile, "not there, and this user cannot make it here");
    else
      c.say(kTallyFile, "not there yet (the first run makes it)");
    return;
  }
  try {
    // The stop is caught here rather than in CheckBoard, so that the lock file is still checked
    // after a bad table.
    LoadTally(run);
  } catch (const RunStopped&) {
    return c.problem(kTallyFile, "a run would stop on it (the line above says why)");
  }
  // One is taken off for the blank row, which the table holds beside the users.
  c.say(kTallyFile, "readable, " + std::to_string(run.tally.size() - 1) + " users");
}

// Silent when all is well. A lock file that is not there is not made, only the folder is tested;
// one that is there is opened the way this check expects of a run, and closed at once.
void CheckLock(Checker& c) {
  const std::string lock = BesideTable(kLockFile);
  if (!platform::entry_exists(lock)) {
    if (!platform::directory_takes_new_files(platform::directory_part(lock)))
      c.problem(kLockFile, "not there, and this user cannot make it in " +
                               platform::directory_part(lock));
    return;
  }
  auto opened = platform::File::open(lock, platform::OpenMode::kReadWriteOwn);
  if (!opened.ok())
    return c.problem(kLockFile, lock + ": a run could not open it (code " +
                                    std::to_string(opened.status().code) + ")");
  (void)opened->close();
}

}  // namespace

// Returns 0 when nothing was found and 1 otherwise. Without a configuration file it ends at once,
// since the other checks would have little to go by.
int CheckBoard() {
  Checker c;
  auto& screen = platform::Console::screen();
  if (!platform::is_normal_file(kConfigFile)) {
    screen.line(std::string(kConfigFile) + ": not found in " + platform::current_directory());
    screen.flush();
    return 1;
  }
  try {
    Run run;
    CheckConfiguration(c, run);
    // The table is loaded into a Run of its own, apart from the one the configuration pass has
    // filled.
    Run tally;
    CheckTally(c, tally);
    CheckLock(c);
  } catch (const RunStopped&) {
    // A stop counts as one problem and skips the checks that were still to come, but the closing
    // count is printed all the same.
    ++c.problems;
  } catch (const std::exception& e) {
    screen.line(std::string("hangstat --check stopped: ") + e.what());
    ++c.problems;
  }
  screen.line(c.problems == 0 ? "No problems found."
                              : std::to_string(c.problems) + " problem(s) found.");
  screen.flush();
  return c.problems == 0 ? 0 : 1;
}

}  // namespace hangstat
