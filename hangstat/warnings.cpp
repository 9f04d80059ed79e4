// The warning pass: threshold tests per row, and for each warning the filled
// template and the poster's configuration handed to the poster; a warning
// counts as sent only when the poster says it posted it.
#include "hangstat/warnings.h"

#include <optional>
#include <vector>

#include "hangstat/dry_run.h"
#include "hangstat/log_journal.h"
#include "hangstat/posting.h"
#include "hangstat/table.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"

namespace hangstat {

namespace {

// Finds the rows whose counts call for a warning and carries each warning through to the poster.
// WarnRow tests a row against every entry of kKinds and gives the due ones to SendWarning, which
// loads the template, fills in the count, posts and then updates the row; WarningsDue passes
// similar gates but posts nothing. The entries hold member pointers, so one piece of code serves
// every kind. Posting is shared between calls and keeps the templates already read and the paths
// already reported missing. In a real run the journal is written before and after the post, and
// the row changes last.
struct WarningKind {
  char letter;
  float TallyRow::*count;
  float TallyRow::*mark;
  const char* subject;
  std::string Settings::*content;
  float Settings::*threshold;
};

// The order here is the order in which a row's warnings are posted. The letter is the key FindKind
// matches and is also what the journal is given.
constexpr WarningKind kKinds[] = {
    {'D', &TallyRow::drops, &TallyRow::dropsAtWarning, "Carrier Drops", &Settings::cdContent,
     &Settings::cdThreshold},
    {'I', &TallyRow::timeouts, &TallyRow::timeoutsAtWarning, "Input Timeouts", &Settings::toContent,
     &Settings::toThreshold},
    {'L', &TallyRow::leech, &TallyRow::leechAtWarning, "LEECH-Z Modem Use", &Settings::lzContent,
     &Settings::lzThreshold},
};

const WarningKind* FindKind(char letter) {
  for (const WarningKind& kind : kKinds) {
    if (kind.letter == letter) return &kind;
  }
  return nullptr;
}

bool IsDue(const Settings& s, const TallyRow& row, const WarningKind& kind) {
  const float threshold = s.*kind.threshold;
  const float count = row.*kind.count;
  // With threshold 5, a count of 5 and a mark of 0 is due. Once posted the mark is 5, so the same
  // count is quiet and 6 is due again. A threshold of 0 turns the kind off.
  return threshold > 0 && count >= threshold && count > row.*kind.mark;
}

bool AnyDue(const Settings& s, const TallyRow& row) {
  for (const WarningKind& kind : kKinds) {
    if (IsDue(s, row, kind)) return true;
  }
  return false;
}

// The poster refuses a message whose text is only blanks and line ends.
bool BlankTemplate(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    for (char c : line) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and a
      // template written only in such letters would pass for blank.
      if (static_cast<unsigned char>(c) > 0x20) return false;
    }
  }
  return true;
}

// The template's lines, read once per run; null when it cannot be opened.
const std::vector<std::string>* Template(Run& run, Posting& posting, const std::string& path) {
  if (auto known = posting.templates.find(path); known != posting.templates.end())
    return &known->second;
  // A path that fails is not cached, so it is tried again at each call; `missing` only keeps the
  // message from repeating.
  if (!FileExists(path)) {
    // Said once a run, for every warning of its kind stays due.
    if (posting.missing.insert(path).second)
      SayMissing("template", path, "cannot be opened", "its warnings stay due");
    return nullptr;
  }
  auto lines = ReadLines(run, path, /*ctrl_z_ends=*/false);
  if (!lines) return nullptr;
  return &posting.templates.emplace(path, std::move(*lines)).first->second;
}

// A name fit for the screen: control bytes shown as '?'.
std::string Shown(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return shown;
}

}  // namespace

std::string FillCount(std::string_view line, std::string_view count) {
  std::string filled;
  std::size_t from = 0;
  // The search runs over `line`, not `filled`, so an inserted count is not scanned. For "%%NN" and
  // 7 the mark is found at 1: "%" and "7" are appended, `from` becomes 3, and the tail "N" gives
  // "%7N".
  for (auto at = line.find("%N"); at != std::string_view::npos; at = line.find("%N", from)) {
    filled.append(line.substr(from, at - from));
    filled.append(count);
    from = at + 2;
  }
  filled.append(line.substr(from));
  return filled;
}

std::string PosterName(std::string_view name) {
  return std::string(name.substr(0, kPosterNameBytes));
}

bool HasControlBytes(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

std::vector<std::string> PosterConfigLines(const Settings& s, const TallyRow& row,
                                           const char* subject) {
  const std::string sender = s.sysopNames.empty() ? "HANGSTAT" : s.sysopNames.front();
  return {"SYSTEM " + s.address,
          "FROM " + PosterName(sender),
          "TO " + PosterName(row.name),
          std::string("SUBJECT ") + subject,
          "DIR " + s.msgPath,
          std::string("Origin HangStat ") + kVersion,
          "PRIVATE",
          "MSGTYPE SQUISH",
          std::string("CONTENTS ") + kContentsFile};
}

int WarningsDue(Run& run, Posting& posting, const TallyRow& row) {
  const Settings& s = run.settings;
  // The poster is checked last, so a row with nothing due, or with an unfit name, never causes
  // that check.
  if (!AnyDue(s, row) || HasControlBytes(row.name) || !PostingReady(run, posting)) return 0;
  int due = 0;
  for (const WarningKind& kind : kKinds) {
    if (IsDue(s, row, kind) && Template(run, posting, s.*kind.content) != nullptr) ++due;
  }
  return due;
}

int WarnRow(Run& run, Posting& posting, TallyRow& row) {
  const Settings& s = run.settings;
  // Tested before the name, so an unfit name is reported only when a warning is actually held back
  // by it.
  if (!AnyDue(s, row)) return 0;
  if (HasControlBytes(row.name)) {
    platform::Console::screen().line(" Not warned: the name \"" + Shown(row.name) +
                                     "\" holds control bytes.");
    LeaveUndone(run);
    return 0;
  }
  int posted = 0;
  for (const WarningKind& kind : kKinds) {
    // Each kind stands alone: one that fails to post does not stop the next, and SendWarning moves
    // only the mark of its own kind.
    if (IsDue(s, row, kind) && SendWarning(run, posting, row, s.*kind.content, kind.letter))
      ++posted;
  }
  return posted;
}

// Takes it as given that the kind is due and the name holds no control bytes; WarnRow tests both
// before calling.
bool SendWarning(Run& run, Posting& posting, TallyRow& row, const std::string& templatePath,
                 char letter) {
  const WarningKind* kind = FindKind(letter);
  if (kind == nullptr) return false;
  if (!PostingReady(run, posting)) {
    LeaveUndone(run);
    return false;
  }

  const std::vector<std::string>* read = Template(run, posting, templatePath);
  if (read == nullptr) {
    LeaveUndone(run);
    return false;
  }
  // Copied because the cached lines must keep their "%N" marks; filling them in place would give
  // later users this row's count.
  std::vector<std::string> lines = *read;
  auto& screen = platform::Console::screen();
  if (BlankTemplate(lines)) {
    screen.line(" Not posted: template " + templatePath + " is empty; " + Shown(row.name) + " (" +
                kind->subject + ") stays due.");
    LeaveUndone(run);
    return false;
  }
  const std::string count = FormatCount(row.*kind->count);
  for (std::string& line : lines) line = FillCount(line, count);

  if (run.dryRun) {
    // The poster's two files are new files of the board directory.
    if (!platform::directory_takes_new_files("")) {
      screen.line(" Not posted: " + Shown(row.name) + " (" + kind->subject +
                  "), the board directory takes no new file for the poster's files; it stays "
                  "due.");
      LeaveUndone(run);
      return false;
    }
    WouldPost(run, row, kind->subject, row.*kind->count);
    // The row changes as if the post had succeeded, so the rest of a dry run sees the kind as no
    // longer due. The journal and the poster are not reached.
    CountWarningSent(row, letter, row.*kind->count);
    return true;
  }

  // Must come before Post: if the run broke off after posting with nothing noted, the next run
  // could not know of the message and would send it again. When the note fails, nothing is posted.
  if (!NoteWarningInFlight(run, row, letter, row.*kind->count)) {
    screen.line(" Not posted: " + Shown(row.name) + " (" + kind->subject +
                "), HANGSTAT.JNL could not be written; it stays due.");
    LeaveUndone(run);
    return false;
  }
  auto ran = Post(posting, lines, PosterConfigLines(run.settings, row, kind->subject));
  const platform::Result<int> posted =
      ran.ok() ? platform::Result<int>(ran->status) : platform::Result<int>(ran.status());
  // Noted for every outcome, before any of the returns below; -1 stands for a post that gave no
  // poster status.
  NoteWarningPosted(run, posted.ok() ? *posted : -1);
  if (!posted.ok()) {
    screen.line(" Not posted: " + Shown(row.name) + " (" + kind->subject +
                "), the poster's files could not be written (" + posted.status().message() +
                "); it stays due.");
    LeaveUndone(run);
    return false;
  }
  // Must be tested before the plain non-zero case, which would also match and leave the warning
  // due. This branch goes on to the row update below.
  if (*posted >= kDiedBySignal) {
    // Stopped part way, it may have stored the message: counted as sent, as
    // the next run would count it, so that the user never gets it twice.
    screen.line(" The warning to " + Shown(row.name) + " (" + kind->subject +
                ") may not have been posted: the poster was stopped (quiller status " +
                std::to_string(*posted) + ").");
  } else if (*posted != 0) {
    // The poster's own reason, which it prints rather than returns.
    const std::string reason = PosterError(ran->output);
    screen.line(" Not posted: " + Shown(row.name) + " (" + kind->subject + "), quiller status " +
                std::to_string(*posted) + "; it stays due." +
                (reason.empty() ? "" : " quiller said: " + reason));
    LeaveUndone(run);
    return false;
  }
  row.warningsSent += 1;
  row.*kind->mark = row.*kind->count;
  return true;
}

const char* WarningSubject(char letter) {
  const WarningKind* kind = FindKind(letter);
  return kind == nullptr ? nullptr : kind->subject;
}

// The mark only ever rises: with a mark of 8 and a `count` of 5 it stays 8, yet the warning is
// still added to the total. An unknown letter changes nothing.
void CountWarningSent(TallyRow& row, char letter, float count) {
  const WarningKind* kind = FindKind(letter);
  if (kind == nullptr) return;
  row.warningsSent += 1;
  if (row.*kind->mark < count) row.*kind->mark = count;
}

}  // namespace hangstat
