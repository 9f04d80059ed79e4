// The upgrade run and its failure handler.
#include "hsmigrat/upgrade.h"

#include <string>
#include <utility>
#include <vector>

#include "hsmigrat/new_layout.h"
#include "hsmigrat/old_layout.h"
#include "hsmigrat/program_file.h"
#include "hsmigrat/run_counter.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/status.h"
#include "platform/text.h"

namespace hsmigrat {

namespace {

constexpr const char* kStatsFile = "HANGSTAT.DAT";
// The lock hangstat takes: one run of either program on a board at a time.
constexpr const char* kLockFile = "HANGSTAT.LCK";
constexpr const char* kJournalFile = "HANGSTAT.JNL";

std::string BesideStats(std::string_view name) {
  const std::string dir = platform::directory_part(platform::link_target(kStatsFile));
  if (dir.empty()) return std::string(name);
  return (dir == "/" ? dir : dir + "/") + std::string(name);
}

// What killed runs of either program left, by names of their own making
// only: the temporaries of the statistics file (beside the file the name
// leads to, and in this directory from before it was a link), of its
// journal, and of the program file that carries the counter.
void ClearLeftovers(platform::Console& screen, const std::string& programPath) {
  const std::string table = platform::link_target(kStatsFile);
  const std::string dir = platform::directory_part(table);
  std::vector<std::pair<std::string, std::string>> sweeps = {
      {dir, platform::name_part(table)}, {dir, kJournalFile}};
  if (!platform::same_file(dir.empty() ? "." : dir, "."))
    sweeps.insert(sweeps.end(), {{"", kStatsFile}, {"", kJournalFile}});
  sweeps.insert(sweeps.end(), {{"", platform::name_part(programPath)}, {"", "HSMIGRAT.EXE"}});
  for (const auto& [folder, name] : sweeps) {
    for (const std::string& path : platform::remove_temporaries(folder, name).left)
      screen.line(" " + path +
                  " was left in place: it has the name of a stopped run's temporary file but "
                  "is no regular file of this user's.");
  }
}

void Refuse(platform::Console& screen) {
  screen.line("This Program was only meant to be successfully run once! If you run");
  screen.line("it again, you risk grunging your Data file, and you will have to delete it.");
}

void Handler(platform::Console& screen, const platform::Status& status) {
  if (status.code == platform::kFileNotFound) {
    screen.line(" This Program must be run from the same directory the HANGSTAT.DAT");
    screen.line(" file. (In the directory where you run HangStat 1.0x)");
  } else {
    screen.line(" Error:  " + std::to_string(status.code) + "  0 ");
  }
}

void ShowConversion(platform::Console& screen, const std::vector<OldRecord>& records,
                    const std::string& programPath) {
  screen.line(" Dry run: HANGSTAT.DAT holds " + std::to_string(records.size()) +
              " users in the layout of 1.0x. A run would write it as:");
  const std::string converted = NewLayoutOf(records);
  for (std::size_t at = 0; at < converted.size();) {
    std::size_t end = converted.find('\n', at);
    if (end == std::string::npos) end = converted.size();
    std::string_view line = std::string_view(converted).substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    screen.line("  " + std::string(line));
    at = end + 1;
  }
  screen.line(" and count its run in " + programPath + ". Nothing was changed.");
}

struct Outcome {
  bool converted = false;  // the new HANGSTAT.DAT is in place
  bool counted = false;    // and the run is counted in the program file
  bool wouldConvert = false;  // a dry run found the file a run converts
};

// What the steps of one run find. Each step lets the run go on (true) or
// ends it: with `failed` for the handler, or having told the sysop why
// nothing is done.
struct Run {
  platform::Console& screen;
  Outcome& outcome;
  bool dryRun = false;
  std::string programPath{};
  std::string program{};               // its bytes, read once
  platform::FileFacts programFacts{};  // the file they were read from
  RunCountField counter{};
  platform::FileFacts stats{};
  platform::RunLock lock{};
  OldFile records{};
  platform::Status failed{};
};

bool Stop(Run& run, const platform::Status& status) {
  run.failed = status;
  return false;
}

bool ReadProgram(Run& run) {
  run.programPath = ProgramFile();
  if (run.programPath.empty()) return true;
  // Taken before the read, so that a file put in its place since the read
  // never passes for the one read.
  run.programFacts = platform::file_facts(run.programPath);
  auto bytes = platform::read_file(run.programPath);
  if (!bytes) return Stop(run, bytes.status());
  run.program = std::move(bytes.value());
  run.counter = FindRunCount(run.program);
  return true;
}

bool CounterAllows(Run& run) {
  if (!run.counter.found) {
    // Started through the search path (or a link to elsewhere) in a board
    // directory: the one thing to tell the sysop is where the tool must be.
    if (run.programPath.empty() && platform::file_facts(kStatsFile).exists)
      run.screen.line(
          " Copy hsmigrat into this directory, beside HANGSTAT.DAT, and run it from here: "
          "it keeps its run counter in its own program file. Nothing was converted.");
    return false;
  }
  if (run.counter.count + 1 > 1) {
    Refuse(run.screen);
    return false;
  }
  return true;
}

bool StatsFound(Run& run) {
  run.stats = platform::file_facts(kStatsFile);
  if (!run.stats.exists) return Stop(run, platform::failure(platform::kFileNotFound));
  return true;
}

bool LockTaken(Run& run) {
  // A lock file made by a root run belongs to the board, as HANGSTAT.DAT does.
  auto lock = platform::RunLock::take(BesideStats(kLockFile), run.stats.owner);
  if (!lock) {
    if (lock.status().code != platform::kPermissionDenied) return Stop(run, lock.status());
    run.screen.line(" Another run of HangStat or HsMigrat is under way here: nothing was done.");
    return false;
  }
  run.lock = std::move(lock.value());
  ClearLeftovers(run.screen, run.programPath);
  return true;
}

// A run that ended between the read and the lock counted in a copy that
// took the program file's place.
bool ProgramUnchanged(Run& run) {
  const platform::FileFacts now = platform::file_facts(run.programPath);
  if (now.exists && now.id == run.programFacts.id && now.size == run.programFacts.size) return true;
  Refuse(run.screen);
  return false;
}

bool StatsReplaceable(Run& run) {
  if (const auto facts = platform::file_facts(kStatsFile); facts.regular && facts.links > 1) {
    run.screen.line(
        " HANGSTAT.DAT has other hard links and cannot be replaced without splitting "
        "them: nothing was converted.");
    return false;
  }
  return true;
}

bool OldFileRead(Run& run) {
  auto in = platform::TextReader::open(kStatsFile);
  if (!in) return Stop(run, in.status());
  run.records = ReadOldFile(*in);
  if (auto s = in->close(); !s && run.records.status.ok()) run.records.status = s;
  return true;
}

bool Convertible(Run& run) {
  const OldFile& records = run.records;
  // Converting a file a second time would garble every record, whatever the
  // counter says (a copied program file, or a counter that could not be set).
  if (records.currentLayout) {
    Refuse(run.screen);
    return false;
  }
  if (!records.status) return Stop(run, records.status);
  if (records.tooMany) {
    run.screen.line(" HANGSTAT.DAT holds more than " + std::to_string(kMaxRecords) +
                    " users: nothing was converted.");
    return false;
  }
  if (records.badCount != 0) {
    run.screen.line(" HANGSTAT.DAT: the count of user " + std::to_string(records.badCount) +
                    " is not a whole number: nothing was converted.");
    return false;
  }
  return true;
}

bool Converted(Run& run) {
  run.screen.line();
  // Written whole beside the old file and renamed over it, so a failure
  // leaves the old file as it was.
  if (auto s = platform::replace_file(kStatsFile, NewLayoutOf(run.records.records)); !s)
    return Stop(run, s);
  run.screen.line("Upgrade Complete!");
  run.outcome.converted = true;
  return true;
}

// Only with the new file in place is the run counted. The running program's
// file cannot be written in place, so a whole new copy replaces it.
void Counted(Run& run) {
  run.program.replace(run.counter.offset, kRunCountWidth, FieldOfCount(run.counter.count + 1));
  run.failed =
      platform::replace_file(run.programPath, run.program, platform::LinkPolicy::kReplaceLink);
  run.outcome.counted = run.failed.ok();
}

platform::Status Steps(platform::Console& screen, Outcome& outcome, bool dryRun) {
  Run run{screen, outcome, dryRun};
  if (!ReadProgram(run)) return run.failed;
  screen.line();
  // A dry run takes no lock, which would leave HANGSTAT.LCK behind: the
  // statistics file is only ever replaced whole, so reading it is safe.
  const bool convertible = CounterAllows(run) && StatsFound(run) &&
                           (dryRun || (LockTaken(run) && ProgramUnchanged(run))) &&
                           StatsReplaceable(run) && OldFileRead(run) && Convertible(run);
  if (!convertible) return run.failed;
  if (dryRun) {
    ShowConversion(screen, run.records.records, run.programPath);
    outcome.wouldConvert = true;
  } else if (Converted(run)) {
    Counted(run);
  }
  return run.failed;
}

}  // namespace

int Upgrade(bool dryRun) {
  auto& screen = platform::Console::screen();
  screen.line(" HangStat Data file Upgrade for versions 1.0x => 3.0");
  Outcome outcome;
  if (platform::Status status = Steps(screen, outcome, dryRun); !status) Handler(screen, status);
  screen.flush();
  if (outcome.counted || outcome.wouldConvert) return kExitCounted;
  return outcome.converted ? kExitNotCounted : kExitNothingConverted;
}

}  // namespace hsmigrat
