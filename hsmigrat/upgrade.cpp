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
  for (const std::string& path : platform::remove_run_leftovers(
           kStatsFile, kJournalFile, {platform::name_part(programPath), "HSMIGRAT.EXE"}))
    screen.line(" " + path +
                " was left in place: it has the name of a stopped run's temporary file but "
                "is no regular file of this user's.");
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

platform::Status Steps(platform::Console& screen, Outcome& outcome, bool dryRun) {
  std::string programPath = ProgramFile();
  std::string program;
  RunCountField counter;
  if (!programPath.empty()) {
    auto bytes = platform::read_file(programPath);
    if (!bytes) return bytes.status();
    program = std::move(bytes.value());
    counter = FindRunCount(program);
  }
  screen.line();
  if (!counter.found) {
    // Started through the search path (or a link to elsewhere) in a board
    // directory: the one thing to tell the sysop is where the tool must be.
    if (programPath.empty() && platform::file_facts(kStatsFile).exists)
      screen.line(
          " Copy hsmigrat into this directory, beside HANGSTAT.DAT, and run it from here: "
          "it keeps its run counter in its own program file. Nothing was converted.");
    return {};
  }

  long count = counter.count + 1;
  if (count > 1) {
    Refuse(screen);
    return {};
  }

  const platform::FileFacts stats = platform::file_facts(kStatsFile);
  if (!stats.exists) return platform::failure(platform::kFileNotFound);
  // A dry run takes no lock, which would leave HANGSTAT.LCK behind: the
  // statistics file is only ever replaced whole, so reading it is safe.
  platform::Result<platform::RunLock> lock = platform::RunLock{};
  if (!dryRun) {
    // A lock file made by a root run belongs to the board, as HANGSTAT.DAT does.
    lock = platform::RunLock::take(BesideStats(kLockFile), stats.owner);
    if (!lock) {
      if (lock.status().code != platform::kPermissionDenied) return lock.status();
      screen.line(" Another run of HangStat or HsMigrat is under way here: nothing was done.");
      return {};
    }
    ClearLeftovers(screen, programPath);
    // Read again under the lock: a run that ended meanwhile may have counted.
    if (auto bytes = platform::read_file(programPath); bytes) {
      counter = FindRunCount(*bytes);
      if (!counter.found || counter.count + 1 != count) {
        Refuse(screen);
        return {};
      }
      program = std::move(bytes.value());
    } else {
      return bytes.status();
    }
  }
  if (const auto facts = platform::file_facts(kStatsFile); facts.regular && facts.links > 1) {
    screen.line(
        " HANGSTAT.DAT has other hard links and cannot be replaced without splitting "
        "them: nothing was converted.");
    return {};
  }

  auto in = platform::TextReader::open(kStatsFile);
  if (!in) return in.status();
  auto records = ReadOldFile(*in);
  if (auto s = in->close(); !s && records.status.ok()) records.status = s;
  // Converting a file a second time would garble every record, whatever the
  // counter says (a copied program file, or a counter that could not be set).
  if (records.currentLayout) {
    Refuse(screen);
    return {};
  }
  if (!records.status) return records.status;
  if (records.tooMany) {
    screen.line(" HANGSTAT.DAT holds more than " + std::to_string(kMaxRecords) +
                " users: nothing was converted.");
    return {};
  }
  if (records.badCount != 0) {
    screen.line(" HANGSTAT.DAT: the count of user " + std::to_string(records.badCount) +
                " is not a whole number: nothing was converted.");
    return {};
  }

  if (dryRun) {
    ShowConversion(screen, records.records, programPath);
    outcome.wouldConvert = true;
    return {};
  }
  screen.line();
  // Written whole beside the old file and renamed over it, so a failure
  // leaves the old file as it was.
  if (auto s = platform::replace_file(kStatsFile, NewLayoutOf(records.records)); !s) return s;
  screen.line("Upgrade Complete!");
  outcome.converted = true;

  // Only now, with the new file in place, is the run counted. The running
  // program's file cannot be written in place, so a whole new copy replaces it.
  program.replace(counter.offset, kRunCountWidth, FieldOfCount(count));
  platform::Status marked =
      platform::replace_file(programPath, program, platform::LinkPolicy::kReplaceLink);
  outcome.counted = marked.ok();
  return marked;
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
