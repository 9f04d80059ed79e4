// Staged reports and bulletins: written whole under a temporary name, then
// renamed onto their own name.
#include "hangstat/staged_output.h"

#include <algorithm>

#include "hangstat/bulletin.h"
#include "hangstat/dry_run.h"
#include "hangstat/run_lock.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

struct Output {
  const std::string& path;
  const std::string& name;  // the file's own name
  std::string_view keyword;
  std::string_view alsoLost;
};

// Why a file cannot be written: the file itself (read-only, or neither to be
// replaced nor written in place), a folder that is missing, or one that
// takes no new file.
enum class Place { kFile, kNoFolder, kFull };

std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? "." : path.substr(0, cut + 1);
}

// `why`, when given, says whose the entry is that refused this user.
std::optional<StagedOutput> NotWritten(Run& run, const Output& o, Place place,
                                       const std::string& why = {}) {
  std::string lost = o.name + " was not written";
  if (!o.alsoLost.empty()) lost += ", " + std::string(o.alsoLost);
  if (place == Place::kFile)
    SayMissing(std::string(o.keyword) + " file", o.path, why.empty() ? "cannot be written" : why,
               lost);
  else
    SayMissing(std::string(o.keyword) + " folder", FolderOf(o.path),
               place == Place::kNoFolder ? "does not exist"
               : why.empty()             ? "takes no new file"
                                         : why,
               lost);
  LeaveUndone(run);
  return std::nullopt;
}

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

// What a real run would find in the place of the file, asked without making
// anything there; the text itself goes to the null device.
std::optional<StagedOutput> DryStaged(Run& run, const Output& o) {
  const std::string folder = FolderOf(o.path);
  if (!platform::is_directory(folder)) return NotWritten(run, o, Place::kNoFolder);
  const bool there = platform::entry_exists(o.path);
  // Opened without truncation, an old file is left as it is.
  if (there && (!platform::is_normal_file(o.path) ||
                !platform::File::open(o.path, platform::OpenMode::kWrite).ok()))
    return NotWritten(run, o, Place::kFile);
  std::string way;
  if (!platform::directory_takes_new_files(folder)) {
    if (!there) return NotWritten(run, o, Place::kFull);
    way = ", in place: its folder takes no new file";
  }
  WouldWrite(run, std::string(o.keyword) + way, o.path);
  auto sink = platform::File::open(kNullDevice, platform::OpenMode::kWrite);
  if (!sink.ok()) {
    Trap(run, sink.status());
    return std::nullopt;
  }
  StagedOutput dry{{}, platform::TextWriter(std::move(sink.value())), o.name};
  dry.dry = true;
  return dry;
}

}  // namespace

std::optional<StagedOutput> CreateStaged(Run& run, const std::string& path,
                                         std::string_view keyword, std::string_view alsoLost) {
  run.openFailed = false;
  const std::size_t cut = path.find_last_of("\\/:");
  std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  const Output o{path, name, keyword, alsoLost};
  if (run.dryRun) return DryStaged(run, o);
  auto staged = platform::StagedFile::create(path, kStagedPrefix, BoardOwner());
  if (!staged.ok()) {
    const platform::Status& failed = staged.status();
    Trap(run, failed);
    // Only a missing or refused place comes back here: say which.
    // Where the host refused this user, whose the entry is and its mode say why.
    const bool refused = RefusedToThisUser(failed);
    if (!platform::name_part(failed.path).starts_with(kStagedPrefix) &&
        failed.code != platform::kPathNotFound)
      return NotWritten(run, o, Place::kFile, refused ? RefusedBecause(path, "write it") : "");
    if (failed.code == platform::kPathNotFound) return NotWritten(run, o, Place::kNoFolder);
    const std::string folder = FolderOf(path);
    return NotWritten(run, o, Place::kFull,
                      refused && !platform::directory_takes_new_files(folder)
                          ? RefusedBecause(folder, "make a file in it")
                          : "");
  }
  platform::TextWriter out(staged->take_file());
  return StagedOutput{std::move(staged.value()), std::move(out), std::move(name)};
}

// No commit here: no reader looks at a staged name, and CommitStaged
// commits the file before its name is given to it.
void FinishStaged(Run& run, StagedOutput& staged) {
  Trap(run, staged.out.flush());
}

platform::Status PatchStaged(StagedOutput& staged, std::uint64_t offset, std::string_view bytes) {
  platform::File& file = staged.out.file();
  if (platform::Status s = file.seek(offset); !s.ok()) return s;
  return file.write_whole(bytes.data(), bytes.size());
}

platform::Status CommitStaged(Run& run, StagedOutput& staged) {
  using Way = platform::StagedFile::Way;
  if (staged.dry) return staged.out.close();
  const std::string folder = platform::directory_part(staged.staged.temp_path());
  staged.staged.defer_directory_sync();
  platform::Status s = staged.staged.commit(staged.out.file());
  const Way way = staged.staged.way();
  if (s.ok() && way == Way::kRenamed &&
      std::find(run.unsyncedFolders.begin(), run.unsyncedFolders.end(), folder) ==
          run.unsyncedFolders.end())
    run.unsyncedFolders.push_back(folder);
  if (s.ok() && way != Way::kRenamed)
    platform::Console::screen().line(" " + staged.name + " was written in place: " +
                                     (way == Way::kInPlaceNoNewFile
                                          ? "its folder takes no new file."
                                          : "a new file could not keep its owner and group."));
  return s;
}

void SyncStagedFolders(Run& run) {
  for (const std::string& folder : run.unsyncedFolders) Trap(run, platform::sync_directory(folder));
  run.unsyncedFolders.clear();
}

void RemoveStagedLeftovers(const Settings& settings) {
  // Every folder a report or bulletin of this board goes to.
  const std::string header = platform::directory_of(HeaderBulletinName(settings));
  for (const std::string& folder : {settings.reportPath, settings.mecPath, header}) {
    for (const std::string& file : platform::own_entries(folder, kStagedPrefix, false))
      (void)platform::remove_file(file);
  }
}

}  // namespace hangstat
