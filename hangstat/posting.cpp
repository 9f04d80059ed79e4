// Posting one warning: the poster found once, its two files made new in the
// board directory (never over a file or through a link, never one of another
// letter case that the poster would read instead), its exit status handed
// back.
#include "hangstat/posting.h"

#include <optional>

#include "hangstat/run_lock.h"
#include "hangstat/warnings.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/text.h"

namespace hangstat {

namespace {

constexpr const char* kPosterName = "quiller";
constexpr const char* kPosterFiles[] = {kPosterConfig, kContentsFile};

// Removes an entry of the poster's file `name` when it is what a stopped run
// left: that exact name, a regular file of this user (the run lock keeps
// other runs out). True when it was, or when there is none.
bool RemoveIfLeftOver(const std::string& entry, std::string_view name, std::string* why) {
  if (entry != name) {
    // The poster reads a file of another letter case when its own is missing.
    *why = entry + " (" + std::string(name) + " in another letter case)";
    return false;
  }
  const platform::FileFacts facts = platform::entry_facts(entry);
  const platform::Owner me = platform::running_user();
  if (facts.link) {
    *why = entry + " (a symbolic link)";
  } else if (!facts.regular) {
    *why = entry + " (not a regular file)";
  } else if (facts.owner.known && me.known && facts.owner.user != me.user) {
    *why = entry + " (a file of user " + std::to_string(facts.owner.user) + ")";
  } else if (platform::Status removed = platform::remove_file(entry); !removed.ok()) {
    *why = entry + " (it cannot be removed: " + removed.message() + ")";
  } else {
    return true;
  }
  return false;
}

// What keeps the poster's file `name` from being written, after what a
// stopped run left has gone: empty when nothing does.
std::string Obstacle(const platform::DirListing& board, std::string_view name) {
  std::string why;
  for (const platform::ListedEntry& entry : board.entries) {
    if (platform::equal_nocase(entry.name, name) && !RemoveIfLeftOver(entry.name, name, &why))
      return why;
  }
  return {};
}

// One line and no further warning this run; every warning left stays due.
bool StopPosting(Posting& posting, const std::string& why) {
  platform::Console::screen().line(" No further warning posted: " + why +
                                   "; every warning left stays due.");
  posting.ready = false;
  return false;
}

// The board directory holds nothing under the poster's two names but what
// this run may remove.
bool NamesClear(Posting& posting) {
  auto board = platform::list_directory("");
  if (!board.ok())
    return StopPosting(posting,
                       "the board directory cannot be read (" + board.status().message() + ")");
  for (const char* name : kPosterFiles) {
    const std::string obstacle = Obstacle(*board, name);
    if (!obstacle.empty())
      return StopPosting(posting, obstacle +
                                      " stands in the board directory where the poster's file "
                                      "goes, and is left as it is");
  }
  posting.namesClear = true;
  return true;
}

struct Written {
  platform::FileId id;
  std::uint64_t size = 0;
};

// A new file in the board directory, never one that is there already.
platform::Result<Written> WriteNewFile(const Posting& posting, const char* name,
                                       const std::vector<std::string>& lines) {
  auto file = platform::File::open(name, platform::OpenMode::kCreateExclusive);
  if (!file.ok()) return file.status();
  if (platform::Status s = file->take_owner(posting.boardOwner); !s.ok()) return s;
  auto id = file->id();
  if (!id.ok()) return id.status();
  platform::TextWriter out(std::move(file.value()));
  for (const std::string& line : lines) {
    if (platform::Status s = out.write_line(line); !s.ok()) return s;
  }
  const std::uint64_t size = out.written();
  if (platform::Status s = out.close(); !s.ok()) return s;
  return Written{*id, size};
}

// Removes a file this run wrote while the name still leads to it.
void RemoveWritten(const char* name, const platform::Result<Written>& written) {
  if (written.ok()) (void)platform::remove_if_unchanged(name, written->id, written->size);
}

}  // namespace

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

// Where FindPoster looked, as host paths, for the line that says it found
// nothing; a copy in the board directory that it passed over is named.
std::string PlacesLookedIn() {
  const std::string board = platform::current_directory();
  std::string places = "in " + board;
  const std::string self = platform::self_executable();
  if (!self.empty()) places += ", beside HangStat in " + platform::directory_part(self);
  const std::string path = platform::search_path();
  places += path.empty() ? ", or on PATH (none is set)" : ", or on PATH (" + path + ")";
  const std::string passedOver = platform::program_in(board, kPosterName, false);
  if (!passedOver.empty())
    places += "; " + passedOver +
              " is passed over: it must belong to this user or root and be writable by no one "
              "else";
  return places;
}

bool NamesAnArea(std::string_view msgPath) {
  if (msgPath.empty()) return false;
  const std::string base(msgPath);
  return platform::is_normal_file(base + ".sqd") && platform::is_normal_file(base + ".sqi");
}

bool PostingReady(Run& run, Posting& posting) {
  if (posting.checked && !posting.ready) return false;
  if (platform::stop_requested() != 0) {
    posting.checked = true;
    return StopPosting(posting,
                       "HangStat was asked to stop (" + platform::stop_request_name() + ")");
  }
  if (posting.checked) return posting.namesClear || NamesClear(posting);
  posting.checked = true;
  auto& screen = platform::Console::screen();
  posting.poster = FindPoster();
  if (posting.poster.empty()) {
    screen.line(" No warning posted: quiller was not found " + PlacesLookedIn() +
                "; every warning stays due.");
    return false;
  }
  if (const std::string& msgPath = run.settings.msgPath; !NamesAnArea(msgPath)) {
    const std::string named = " No warning posted: MSGPATH " + msgPath + " (looked up as " +
                              platform::resolve_path(msgPath);
    if (!msgPath.empty() && platform::is_directory(msgPath))
      screen.line(named +
                  ") is a folder, a *.MSG area: warnings are posted into a Squish base only, "
                  "named without its .sqd or .sqi; every warning stays due.");
    else
      screen.line(named + ".sqd and .sqi) names no message area; every warning stays due.");
    return false;
  }
  posting.boardOwner = BoardOwner();
  posting.ready = true;
  return NamesClear(posting);
}

platform::Result<platform::CommandOutput> Post(Posting& posting,
                                               const std::vector<std::string>& contents,
                                               const std::vector<std::string>& config) {
  posting.namesClear = false;  // looked at again before the next post
  auto contentsFile = WriteNewFile(posting, kContentsFile, contents);
  auto configFile = contentsFile.ok() ? WriteNewFile(posting, kPosterConfig, config)
                                      : platform::Result<Written>(contentsFile.status());
  auto ran = configFile.ok()
                 ? platform::run_command_read(kPosterCommand, "", posting.poster)
                 : platform::Result<platform::CommandOutput>(configFile.status());
  RemoveWritten(kPosterConfig, configFile);
  RemoveWritten(kContentsFile, contentsFile);
  return ran;
}

std::string PosterError(std::string_view output) {
  std::string found;
  while (!output.empty()) {
    const std::size_t end = output.find_first_of("\r\n");
    std::string line;
    for (char c : output.substr(0, end)) {
      if (c == '\a') continue;
      line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    if (line.starts_with("ERROR")) found = std::move(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return found;
}

void RemovePostingLeftovers() {
  for (const std::string& dir : platform::own_entries("", kPostingPrefix, true))
    (void)platform::remove_private_directory(dir);
  // Anything else under the poster's names is named by the first post.
  auto board = platform::list_directory("");
  if (!board.ok()) return;
  std::string why;
  for (const platform::ListedEntry& entry : board->entries) {
    for (const char* name : kPosterFiles)
      if (entry.name == name) (void)RemoveIfLeftOver(entry.name, name, &why);
  }
}

}  // namespace hangstat
