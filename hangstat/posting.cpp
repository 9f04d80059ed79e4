// Posting one warning: the poster found once, its files in a fresh mode-700
// directory of this run, created new (never over a file or through a link),
// its exit status handed back.
#include "hangstat/posting.h"

#include <optional>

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

// A new file in the private directory, never one that is there already.
platform::Status WriteNewFile(const std::string& path, const std::vector<std::string>& lines) {
  auto file = platform::File::open(path, platform::OpenMode::kCreateExclusive);
  if (!file.ok()) return file.status();
  platform::TextWriter out(std::move(file.value()));
  for (const std::string& line : lines) {
    if (platform::Status s = out.write_line(line); !s.ok()) return s;
  }
  return out.close();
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
    if (platform::in_current_directory(found)) found.clear();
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
    screen.line(" No warning posted: MSGPATH " + run.settings.msgPath + " (looked up as " +
                platform::resolve_path(run.settings.msgPath) +
                ".sqd and .sqi) names no message area; every warning stays due.");
    return false;
  }
  posting.ready = true;
  return true;
}

platform::Result<int> Post(Posting& posting, const std::vector<std::string>& contents,
                           const std::vector<std::string>& config) {
  if (posting.dir.empty()) {
    auto made = platform::make_private_directory("", kPostingPrefix);
    if (!made.ok()) return made.status();
    posting.dir = *made;
  }
  const std::string contentsFile = posting.dir + "/" + kContentsFile;
  const std::string configFile = posting.dir + "/" + kPosterConfig;
  platform::Status written = WriteNewFile(contentsFile, contents);
  if (written.ok()) written = WriteNewFile(configFile, config);
  auto ran = written.ok() ? platform::run_command_at(kPosterCommand, posting.dir, posting.poster)
                          : platform::Result<int>(written);
  // Whatever is left goes with the directory at the end of the run.
  (void)platform::remove_file(configFile);
  (void)platform::remove_file(contentsFile);
  return ran;
}

void RemovePostingLeftovers() {
  for (const std::string& dir : platform::own_entries("", kPostingPrefix, true))
    (void)platform::remove_private_directory(dir);
}

}  // namespace hangstat
