// Posting one warning: the poster found once, its files in a fresh mode-700
// directory of this run, created new (never over a file or through a link),
// its exit status handed back.
#include "hangstat/posting.h"

#include <optional>

#include "hangstat/table.h"
#include "hangstat/trap.h"
#include "hangstat/warnings.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace hangstat {

namespace {

constexpr const char* kPosterName = "quiller";

bool HasDrive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A new file in the private directory; false (openFailed set) when it
// cannot be made.
bool WriteNewFile(Run& run, const std::string& path, const std::vector<std::string>& lines) {
  run.openFailed = false;
  auto file = platform::File::open(path, platform::OpenMode::kCreateExclusive);
  if (!file.ok()) {
    Trap(run, file.status());
    return false;
  }
  platform::TextWriter out(std::move(file.value()));
  for (const std::string& line : lines) WriteLine(run, out, line);
  CloseOutput(run, out);
  return true;
}

void RemoveIfThere(Run& run, const std::string& path) {
  const platform::Status removed = platform::remove_file(path);
  if (removed.code != platform::kFileNotFound) Trap(run, removed);
}

}  // namespace

Posting::~Posting() {
  if (!dir.empty()) (void)platform::remove_private_directory(dir);
}

std::string FindPoster() {
  std::string found = platform::program_in(platform::current_directory(), kPosterName, true);
  if (found.empty()) {
    const std::string self = platform::self_executable();
    if (!self.empty())
      found = platform::program_in(platform::directory_part(self), kPosterName, false);
  }
  if (found.empty()) {
    // A search path that leads back to the board directory must not bring
    // in the poster that the test above passed over.
    found = platform::program_on_path(kPosterName);
    if (!found.empty() &&
        platform::same_file(platform::directory_part(found), platform::current_directory()))
      found.clear();
  }
  return found;
}

bool NamesAnArea(std::string_view msgPath) {
  if (msgPath.empty()) return false;
  const std::string base(msgPath);
  return platform::is_normal_file(base + ".sqd") && platform::is_normal_file(base + ".sqi");
}

std::string AreaFromPrivateDir(std::string_view msgPath) {
  std::string_view drive = HasDrive(msgPath) ? msgPath.substr(0, 2) : std::string_view();
  std::string_view rest = msgPath.substr(drive.size());
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) return std::string(msgPath);
  return std::string(drive) + "..\\" + std::string(rest);
}

bool PostingReady(Run& run, Posting& posting) {
  if (posting.checked) return posting.ready;
  posting.checked = true;
  auto& screen = platform::Console::screen();
  posting.poster = FindPoster();
  if (posting.poster.empty()) {
    screen.line(" No warning posted: quiller was not found; every warning stays due.");
    return false;
  }
  if (!NamesAnArea(run.settings.msgPath)) {
    screen.line(" No warning posted: MSGPATH " + run.settings.msgPath +
                " names no message area; every warning stays due.");
    return false;
  }
  posting.ready = true;
  return true;
}

int Post(Run& run, Posting& posting, const std::vector<std::string>& contents,
         const std::vector<std::string>& config) {
  if (posting.dir.empty()) {
    run.openFailed = false;
    auto made = platform::make_private_directory("", kPostingPrefix);
    if (!made.ok()) {
      Trap(run, made.status());
      return -1;
    }
    posting.dir = *made;
  }
  const std::string contentsFile = posting.dir + "/" + kContentsFile;
  const std::string configFile = posting.dir + "/" + kPosterConfig;
  int status = -1;
  if (WriteNewFile(run, contentsFile, contents) && WriteNewFile(run, configFile, config)) {
    auto ran = platform::run_command_at(kPosterCommand, posting.dir, posting.poster);
    if (!ran.ok()) Trap(run, ran.status());
    status = *ran;
  }
  RemoveIfThere(run, configFile);
  RemoveIfThere(run, contentsFile);
  return status;
}

void RemovePostingLeftovers() {
  for (const std::string& dir : platform::own_entries("", kPostingPrefix, true))
    (void)platform::remove_private_directory(dir);
}

}  // namespace hangstat
