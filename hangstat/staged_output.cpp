// Staged reports and bulletins: written whole under a temporary name, then
// renamed onto their own name.
#include "hangstat/staged_output.h"

#include "hangstat/bulletin.h"
#include "hangstat/run_lock.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

std::optional<StagedOutput> CreateStaged(Run& run, const std::string& path,
                                         std::string_view keyword, std::string_view alsoLost) {
  run.openFailed = false;
  auto staged = platform::StagedFile::create(path, kStagedPrefix, BoardOwner());
  const std::size_t cut = path.find_last_of("\\/:");
  std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  if (!staged.ok()) {
    const platform::Status& failed = staged.status();
    Trap(run, failed);
    // Only a missing or refused place comes back here: say which.
    std::string lost = name + " was not written";
    if (!alsoLost.empty()) lost += ", " + std::string(alsoLost);
    // Where the host refused this user, whose the entry is and its mode say why.
    const bool refused = RefusedToThisUser(failed);
    if (!platform::name_part(failed.path).starts_with(kStagedPrefix) &&
        failed.code != platform::kPathNotFound) {
      // The file itself: read-only, or neither to be replaced nor written in place.
      const std::string why = refused ? RefusedBecause(path, "write it") : "";
      SayMissing(std::string(keyword) + " file", path, why.empty() ? "cannot be written" : why,
                 lost);
    } else {
      const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
      const std::string why = refused && failed.code != platform::kPathNotFound &&
                                      !platform::directory_takes_new_files(folder)
                                  ? RefusedBecause(folder, "make a file in it")
                                  : "";
      SayMissing(std::string(keyword) + " folder", folder,
                 failed.code == platform::kPathNotFound ? "does not exist"
                 : why.empty()                          ? "takes no new file"
                                                        : why,
                 lost);
    }
    LeaveUndone(run);
    return std::nullopt;
  }
  platform::TextWriter out(staged->take_file());
  return StagedOutput{std::move(staged.value()), std::move(out), std::move(name)};
}

void FinishStaged(Run& run, StagedOutput& staged) {
  Trap(run, staged.out.flush());
  Trap(run, staged.out.file().sync());
}

platform::Status PatchStaged(StagedOutput& staged, std::uint64_t offset, std::string_view bytes) {
  platform::File& file = staged.out.file();
  if (platform::Status s = file.seek(offset); !s.ok()) return s;
  return file.write_whole(bytes.data(), bytes.size());
}

platform::Status CommitStaged(StagedOutput& staged) {
  using Way = platform::StagedFile::Way;
  platform::Status s = staged.staged.commit(staged.out.file());
  const Way way = staged.staged.way();
  if (s.ok() && way != Way::kRenamed)
    platform::Console::screen().line(" " + staged.name + " was written in place: " +
                                     (way == Way::kInPlaceNoNewFile
                                          ? "its folder takes no new file."
                                          : "a new file could not keep its owner and group."));
  return s;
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
