// Reports and bulletins written under a temporary name beside their own and
// renamed into place whole, so that a full disk never leaves one cut short
// and is noticed before any warning goes out. Where a new file cannot take
// the old one's place (a folder the BBS owns, an owner that cannot be kept),
// the old file is written in place, as a bulletin cut short is rewritten by
// the next run and one never written is silently stale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hangstat/state.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace hangstat {

// Temporary names of staged files start so.
inline constexpr std::string_view kStagedPrefix = ".hangstat-new-";

struct StagedOutput {
  platform::StagedFile staged;  // removes the temporary file unless committed
  platform::TextWriter out;
  std::string name;  // the file's own name, for the screen
  bool dry = false;  // a dry run's: written to the null device, put nowhere
};

// Clears openFailed and stages `path`: a folder that is missing or refused
// (or a file there that can be neither replaced nor written in place) gives
// nothing with openFailed set, and one line naming it after the keyword that set it
// ("MECPATH"), with `alsoLost` (what else goes undone) added; the run is then
// left undone. Other failures stop the run. A file new to its folder that a
// root run makes is given the board's owner. In a dry run the folder is only
// looked at, and the text goes to the null device.
std::optional<StagedOutput> CreateStaged(Run& run, const std::string& path,
                                         std::string_view keyword, std::string_view alsoLost = {});

// Writes out what is buffered; a failure stops the run. CommitStaged commits it.
void FinishStaged(Run& run, StagedOutput& staged);

// Overwrites `bytes` at `offset` of a finished file. The failure, if any.
platform::Status PatchStaged(StagedOutput& staged, std::uint64_t offset, std::string_view bytes);

// Renames the finished file into place, or closes the one written in place
// and says so in one line. The failure, if any. The rename is made durable
// by SyncStagedFolders, once for every file of a folder.
platform::Status CommitStaged(Run& run, StagedOutput& staged);

// Commits the folders of the files CommitStaged renamed; before the table's
// rename, so that a saved table never stands beside the old reports.
void SyncStagedFolders(Run& run);

// Removes the temporary files that killed runs left beside the reports and
// bulletins. Only safe while no other run is under way.
void RemoveStagedLeftovers(const Settings& settings);

}  // namespace hangstat
