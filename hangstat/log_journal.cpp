// The journal that ties a saved table to the logs it counted and the
// warnings it recorded.
#include "hangstat/log_journal.h"

#include <algorithm>
#include <charconv>

#include "hangstat/dry_run.h"
#include "hangstat/posting.h"
#include "hangstat/run_lock.h"
#include "hangstat/staged_output.h"
#include "hangstat/tally.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "hangstat/warnings.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

constexpr std::string_view kHead = "HANGSTAT JOURNAL 2";
// The layout before marks named content: TABLE, LOG <dev> <ino> <size> <name>, END.
constexpr std::string_view kOldHead = "HANGSTAT JOURNAL 1";
constexpr std::string_view kEnd = "END";
constexpr std::string_view kPosted = "POSTED";
constexpr std::string_view kFailed = "FAILED";
constexpr std::string_view kKept = "KEPT";
// A log's fingerprint: its first and last bytes of this many each.
constexpr std::size_t kPrintBytes = 4096;

constexpr std::uint64_t kFnvStart = 0xCBF29CE484222325ull;

std::uint64_t Fnv(std::uint64_t sum, std::string_view bytes) {
  for (char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return sum;
}

std::string JournalPath() {
  return BesideTable(kJournalFile);
}

// ---- the text ---------------------------------------------------------------

std::string MarkNumbers(const LogMark& m) {
  std::string text;
  for (std::uint64_t n : {m.id.device, m.id.inode, m.size, m.print, m.counted, m.countedPrint})
    text += std::to_string(n) + " ";
  return text;
}

// Reads a number and the blank after it (or, for the last, the end).
bool ReadNumber(std::string_view& rest, std::uint64_t& field, bool last = false) {
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), field);
  if (ec != std::errc()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  if (last) return rest.empty();
  if (rest.empty() || rest.front() != ' ') return false;
  rest.remove_prefix(1);
  return true;
}

bool ReadMark(std::string_view rest, LogMark& m) {
  for (std::uint64_t* field :
       {&m.id.device, &m.id.inode, &m.size, &m.print, &m.counted, &m.countedPrint})
    if (!ReadNumber(rest, *field)) return false;
  if (rest.empty() || m.counted > m.size) return false;
  m.name = std::string(rest);
  return true;
}

std::string WarnLine(const WarningRecord& w) {
  return "WARN " + std::string(1, w.kind) + " " + FormatCount(w.count) + " " + w.name + "\r\n";
}

bool ReadWarn(std::string_view rest, WarningRecord& w) {
  if (rest.size() < 2 || rest[1] != ' ' || WarningSubject(rest[0]) == nullptr) return false;
  w.kind = rest[0];
  rest.remove_prefix(2);
  std::uint64_t count = 0;
  if (!ReadNumber(rest, count) || rest.empty()) return false;
  w.count = static_cast<float>(count);
  w.name = std::string(rest);
  return true;
}

std::string TableSection(const Journal& j) {
  std::string text = "TABLE " + std::to_string(j.table.id.device) + " " +
                     std::to_string(j.table.id.inode) + " " + std::to_string(j.table.size) + " " +
                     std::to_string(j.checksum) + "\r\n";
  for (const LogMark& log : j.logs) text += "LOG " + MarkNumbers(log) + log.name + "\r\n";
  return text + std::string(kEnd) + "\r\n";
}

// ---- files ------------------------------------------------------------------

bool Listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The last mark the scans left for a log, if it was read to its end.
const LogMark* MarkOf(const Run& run, std::string_view log) {
  for (auto it = run.logMarks.rbegin(); it != run.logMarks.rend(); ++it)
    if (it->name == log) return &*it;
  return nullptr;
}

// The logs this run's end will delete, as the scans read them.
std::vector<LogMark> LogsToDelete(const Run& run) {
  std::vector<LogMark> doomed;
  auto add = [&](const std::vector<std::string>& logs) {
    for (const std::string& log : logs)
      if (Listed(run.logsRead, log))
        if (const LogMark* mark = MarkOf(run, log)) doomed.push_back(*mark);
  };
  if (run.commandTail.find("-KMAX") != std::string::npos) add(run.settings.bbsLogs);
  if (run.commandTail.find("-KBLU") != std::string::npos && run.doorScanRan)
    add(run.settings.doorLogs);
  return doomed;
}

// A failure of a step the journal's judgement rests on: the run stops, and
// the journal and the logs stay for a run that can read them.
void Must(Run& run, const platform::Status& status, std::string_view what) {
  if (status.ok()) return;
  Trap(run, status);
  StopRun(" " + std::string(what) + " cannot be read (code " + std::to_string(status.code) +
          "): nothing was done, and HANGSTAT.JNL and the logs are kept.");
}

std::string ReadWhole(Run& run, platform::File& file, std::string_view what) {
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    auto got = file.read(buf, sizeof buf);
    Must(run, got.status(), what);
    if (*got == 0) break;
    bytes.append(buf, *got);
  }
  return bytes;
}

[[noreturn]] void NotOurs(std::string_view why) {
  StopRun(" HANGSTAT.JNL is not this program's journal (" + std::string(why) +
          "): nothing was done; remove it once it is known what it is.");
}

// The journal's bytes; nothing when there is none. Only a regular file with
// one link, owned by this user or by the table's owner, is ours.
std::optional<std::string> ReadJournal(Run& run) {
  const std::string path = JournalPath();
  auto file = platform::File::open(path, platform::OpenMode::kReadOwn);
  if (!file.ok()) {
    const platform::Status& s = file.status();
    if (s.code == platform::kFileNotFound) return std::nullopt;
    if (s.code == platform::kPathFileAccess) NotOurs(s.message());
    Must(run, s, kJournalFile);
  }
  auto facts = file->facts();
  Must(run, facts.status(), kJournalFile);
  const platform::Owner owner = facts->owner;
  if (owner.known && owner.user != platform::running_user().user &&
      owner.user != BoardOwner().user)
    NotOurs("owned by user " + std::to_string(owner.user));
  return ReadWhole(run, *file, kJournalFile);
}

// Whether the table on disk is the journal's, judged on the table read
// whole; a table that cannot be opened or read stops the run.
bool TableOnDiskIs(Run& run, const Journal& journal) {
  auto file = platform::File::open(kTallyFile, platform::OpenMode::kRead);
  if (!file.ok()) {
    if (file.status().code == platform::kFileNotFound) return false;
    Must(run, file.status(), kTallyFile);
  }
  auto id = file->id();
  Must(run, id.status(), kTallyFile);
  auto size = file->size();
  Must(run, size.status(), kTallyFile);
  if (!(*id == journal.table.id) || *size != journal.table.size) return false;
  return Checksum(ReadWhole(run, *file, kTallyFile)) == journal.checksum;
}

// The journal stays, its name durable since the run that made it: emptied,
// it names nothing. Not committed: records that a power cut brings back were
// finished (their logs gone, their table in place), and the next run finds
// them so.
void ForgetJournal(Run& run) {
  run.journal.reset();
  run.journalLive = false;
  if (run.dryRun) return WouldRewriteJournal(run, true);
  run.openFailed = false;
  auto file = platform::File::open(JournalPath(), platform::OpenMode::kReadWriteOwn);
  if (!file.ok()) return Trap(run, file.status());
  Trap(run, file->truncate(0));
}

// Replaces the journal as a whole with `text`.
void ReplaceJournal(Run& run, std::string_view text) {
  run.journal.reset();
  if (run.dryRun) return WouldRewriteJournal(run, false);
  const std::string path = JournalPath();
  const std::string dir = platform::directory_part(path);
  run.openFailed = false;
  auto file = platform::File::create_unique(dir, "." + std::string(kJournalFile) + ".", ".tmp");
  if (!file.ok()) {
    Trap(run, file.status());
    StopRun(" HANGSTAT.JNL cannot be replaced (code " + std::to_string(file.status().code) +
            "): the next run finishes this one from it.");
  }
  Trap(run, file->take_owner(BoardOwner()));
  const std::string temp = file->host_path();
  platform::Status s = file->write_whole(text.data(), text.size());
  if (s.ok()) s = file->sync();
  if (s.ok()) s = file->close();
  if (s.ok()) s = platform::rename_file(temp, path);
  if (!s.ok()) {
    (void)platform::remove_file(temp);
    Trap(run, s);
    StopRun(" HANGSTAT.JNL cannot be replaced (code " + std::to_string(s.code) +
            "): the next run finishes this one from it.");
  }
  // The rename is committed: the marks it carries must outlive a power cut.
  Trap(run, platform::sync_directory(dir));
  run.journalOnDisk = true;
  run.journalLive = true;
}

// Appends records to the run's journal: after those it holds, or (with the
// head) over an empty one or a new one, made when there is none. Committed
// when asked, and always when the file is new, together with its name.
// False when the journal could not be written.
bool AppendJournal(Run& run, std::string_view records, bool commit) {
  const std::string path = JournalPath();
  bool created = false;
  bool fresh = false;  // the head goes first
  run.openFailed = false;
  if (!run.journal) {
    auto opened =
        platform::File::open(path, run.journalOnDisk ? platform::OpenMode::kReadWriteOwn
                                                     : platform::OpenMode::kCreateExclusive);
    if (!opened.ok()) {
      Trap(run, opened.status());
      return false;
    }
    const bool existed = run.journalOnDisk;
    run.journalOnDisk = true;
    if (!existed) {
      created = fresh = true;
      Trap(run, opened->take_owner(BoardOwner()));
    } else if (run.journalLive) {
      Trap(run, opened->seek_end().status());
    } else {
      // Whatever an emptied journal still holds was finished: written over.
      fresh = true;
      Trap(run, opened->truncate(0));
    }
    if (run.openFailed && !created) return false;
    run.journal = std::move(opened.value());
    run.journalLive = true;
  }
  const std::string bytes = fresh ? std::string(kHead) + "\r\n" + std::string(records)
                                  : std::string(records);
  Trap(run, run.journal->write_whole(bytes.data(), bytes.size()));
  // A line in flight must be on disk before its poster runs, and the table
  // section before the table's rename. A file made now needs its size and
  // name as well (its name once: the file stays); a file that was there, its
  // data and size alone.
  if (!run.openFailed && created) Trap(run, run.journal->sync());
  if (!run.openFailed && commit && !created) Trap(run, run.journal->sync_data());
  if (!run.openFailed && created) Trap(run, platform::sync_directory(platform::directory_part(path)));
  return !run.openFailed;
}

// The fingerprint of a log's first `length` bytes; nothing when the log is
// missing, shorter, or (given `id`) another file than the one just read.
std::optional<std::uint64_t> PrintOf(Run& run, std::string_view log, const platform::FileId* id,
                                     std::uint64_t length, std::uint64_t* now = nullptr,
                                     platform::FileId* idNow = nullptr) {
  auto file = platform::File::open(log, platform::OpenMode::kRead);
  if (!file.ok()) {
    if (file.status().code != platform::kFileNotFound) Trap(run, file.status());
    return std::nullopt;
  }
  auto at = file->id();
  Trap(run, at.status());
  auto size = file->size();
  Trap(run, size.status());
  if (!at.ok() || !size.ok() || (id != nullptr && !(*at == *id)) || *size < length)
    return std::nullopt;
  if (now != nullptr) *now = *size;
  if (idNow != nullptr) *idNow = *at;
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, 2 * kPrintBytes)), '\0');
  const std::size_t head = std::min(bytes.size(), kPrintBytes);
  auto got = file->read_at(0, bytes.data(), head);
  Trap(run, got.status());
  if (!got.ok() || *got != head) return std::nullopt;
  if (bytes.size() > head) {
    const std::size_t tail = bytes.size() - head;
    got = file->read_at(length - tail, bytes.data() + head, tail);
    Trap(run, got.status());
    if (!got.ok() || *got != tail) return std::nullopt;
  }
  return Fnv(Fnv(kFnvStart, std::to_string(length) + ":"), bytes);
}

// A log as the mark's run read it, byte for byte as far as the fingerprint
// tells, and no longer; `id` is the file found.
bool UnchangedSince(Run& run, const LogMark& log, platform::FileId& id) {
  std::uint64_t now = 0;
  const auto print = PrintOf(run, log.name, nullptr, log.size, &now, &id);
  return print && *print == log.print && now == log.size;
}

TallyRow* RowNamed(Run& run, std::string_view name) {
  for (TallyRow& row : run.tally)
    if (!row.name.empty() && platform::equal_nocase(row.name, name)) return &row;
  return nullptr;
}

// The warnings of a run stopped before its save count as sent, as a posted
// warning always has: a warning twice is worse than one the user may miss.
void CountUnsavedWarnings(Run& run) {
  auto& screen = platform::Console::screen();
  for (const WarningRecord& w : run.unsavedWarnings) {
    if (w.outcome == WarningRecord::Outcome::kFailed) continue;
    if (w.outcome == WarningRecord::Outcome::kInFlight)
      screen.line(" The warning to " + w.name + " (" + WarningSubject(w.kind) +
                  ") may not have been posted: a run was stopped while posting it.");
    if (TallyRow* row = RowNamed(run, w.name)) CountWarningSent(*row, w.kind, w.count);
    if (run.dryRun)
      run.dry.journal.push_back("count as sent the warning to " + w.name + " (" +
                                WarningSubject(w.kind) + ", count " + FormatCount(w.count) + ")");
  }
  run.unsavedWarnings.clear();
}

}  // namespace

std::uint64_t Checksum(std::string_view bytes) {
  return Fnv(kFnvStart, bytes);
}

std::string JournalText(const Journal& journal) {
  std::string text = std::string(kHead) + "\r\n";
  for (const LogMark& m : journal.marks) text += "MARK " + MarkNumbers(m) + m.name + "\r\n";
  for (const WarningRecord& w : journal.warnings) {
    text += WarnLine(w);
    if (w.outcome == WarningRecord::Outcome::kPosted) text += std::string(kPosted) + "\r\n";
    if (w.outcome == WarningRecord::Outcome::kFailed) text += std::string(kFailed) + "\r\n";
  }
  if (journal.saving) text += TableSection(journal);
  return text;
}

std::optional<Journal> ParseJournal(std::string_view text) {
  Journal journal;
  enum class Part { kHead, kMarks, kWarnings, kTable, kDone } part = Part::kHead;
  Journal table;
  bool old = false;
  for (std::size_t end; (end = text.find("\r\n")) != std::string_view::npos;) {
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    // A write lost to a power cut ahead of a later one that reached the disk
    // leaves zero bytes in its place.
    while (!line.empty() && line.front() == '\0') line.remove_prefix(1);
    if (part == Part::kHead) {
      old = line == kOldHead;
      if (line != kHead && !old) return std::nullopt;
      part = Part::kMarks;
      continue;
    }
    if (line.empty()) continue;
    if (part == Part::kDone && line == kKept) {
      // The table is in place: its logs' marks stand alone from here on, and
      // the journal reads on as one that begins with them.
      part = Part::kMarks;
      journal.marks = std::move(journal.logs);
      journal.logs.clear();
      journal.warnings.clear();
      journal.saving = false;
      continue;
    }
    if (part == Part::kDone) return std::nullopt;
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (old && word == "LOG" && part == Part::kTable) {
      LogMark m;
      std::string_view r = rest;
      if (!ReadNumber(r, m.id.device) || !ReadNumber(r, m.id.inode) || !ReadNumber(r, m.size) ||
          r.empty())
        return std::nullopt;
      m.name = std::string(r);
      m.counted = m.size;
      m.byIdentity = true;
      table.logs.push_back(std::move(m));
    } else if (old && word != "TABLE" && line != kEnd) {
      return std::nullopt;
    } else if (word == "MARK" && part == Part::kMarks) {
      LogMark m;
      if (!ReadMark(rest, m)) return std::nullopt;
      journal.marks.push_back(std::move(m));
    } else if (word == "WARN" && part <= Part::kWarnings) {
      part = Part::kWarnings;
      WarningRecord w;
      if (!ReadWarn(rest, w)) return std::nullopt;
      journal.warnings.push_back(std::move(w));
    } else if ((line == kPosted || line == kFailed) && part == Part::kWarnings &&
               journal.warnings.back().outcome == WarningRecord::Outcome::kInFlight) {
      journal.warnings.back().outcome =
          line == kPosted ? WarningRecord::Outcome::kPosted : WarningRecord::Outcome::kFailed;
    } else if (word == "TABLE" && part <= Part::kWarnings) {
      part = Part::kTable;
      std::string_view r = rest;
      if (!ReadNumber(r, table.table.id.device) || !ReadNumber(r, table.table.id.inode) ||
          !ReadNumber(r, table.table.size) || !ReadNumber(r, table.checksum, true))
        return std::nullopt;
    } else if (word == "LOG" && part == Part::kTable) {
      LogMark m;
      if (!ReadMark(rest, m)) return std::nullopt;
      table.logs.push_back(std::move(m));
    } else if (line == kEnd && part == Part::kTable) {
      part = Part::kDone;
      journal.saving = true;
      journal.table = table.table;
      journal.checksum = table.checksum;
      journal.logs = std::move(table.logs);
    } else {
      return std::nullopt;
    }
  }
  // What follows the last line end was cut short, and never acted on.
  if (part == Part::kHead) return std::nullopt;
  return journal;
}
std::vector<Removal> RemoveLogs(Run& run, const std::vector<LogToRemove>& logs) {
  std::vector<Removal> removed;
  std::vector<std::string> dirs;
  for (const LogToRemove& log : logs) {
    run.openFailed = false;
    Removal what = Removal::kFailed;
    if (!log.mark) {
      Trap(run, platform::remove_file(log.name));
      if (!run.openFailed) what = Removal::kRemoved;
    } else if (auto r = platform::remove_if_unchanged(log.name, log.mark->id, log.mark->size);
               r.ok()) {
      what = *r ? Removal::kRemoved : Removal::kChanged;
    } else {
      Trap(run, r.status());
    }
    removed.push_back(what);
    const std::string dir = platform::directory_of(log.name);
    if (what == Removal::kRemoved && std::find(dirs.begin(), dirs.end(), dir) == dirs.end())
      dirs.push_back(dir);
  }
  // The deletions reach the disk before the journal that would repeat them
  // is emptied: one commit per folder.
  for (const std::string& dir : dirs) Trap(run, platform::sync_directory(dir));
  return removed;
}


void FinishJournal(Run& run) {
  const std::optional<std::string> text = ReadJournal(run);
  if (!text) return;
  run.journalOnDisk = true;
  if (text->empty()) return;  // emptied by the last run: nothing to finish
  const std::optional<Journal> journal = ParseJournal(*text);
  // Ours and whole up to its last line, or nothing that was ever acted on.
  if (!journal) {
    ForgetJournal(run);
    return;
  }
  std::vector<LogMark> marks = journal->marks;
  run.unsavedWarnings = journal->warnings;
  if (journal->saving && TableOnDiskIs(run, *journal)) {
    // The stopped run's table is in place, its warnings with it. A log it
    // named that is gone, or no longer begins with the bytes it counted, was
    // deleted by it (and begun anew by the board; a file number may come
    // back): nothing is left to do for it.
    marks = journal->logs;
    std::erase_if(marks, [&run](const LogMark& m) {
      return !m.byIdentity &&
             PrintOf(run, m.name, nullptr, m.counted) != std::optional(m.countedPrint);
    });
    run.unsavedWarnings.clear();
  }
  for (LogMark& log : marks) {
    // A mark of an older journal stands for the log while it is the same file
    // and no shorter, as that journal was written to be read: it now takes
    // its fingerprint from what the log holds.
    if (!log.byIdentity) continue;
    const auto print = PrintOf(run, log.name, &log.id, log.size);
    log.byIdentity = false;
    log.print = log.countedPrint = print.value_or(0);
  }
  std::vector<LogToRemove> doomed;
  std::vector<LogMark> found;  // the marks of `doomed`, as the logs are now
  for (const LogMark& log : marks) {
    platform::FileId id;
    if (UnchangedSince(run, log, id)) {
      if (run.dryRun) {
        WouldDeleteCountedLog(run, log.name);
        continue;
      }
      found.push_back(log);
      found.back().id = id;
      continue;
    }
    // Grown, rotated or not deletable: the scan judges it by its content.
    if (run.dryRun) WouldSkipCounted(run, log);
    run.countedBefore.push_back(log);
  }
  for (const LogMark& log : found) doomed.push_back({log.name, &log});
  const std::vector<Removal> removed = RemoveLogs(run, doomed);
  for (std::size_t i = 0; i < found.size(); ++i)
    if (removed[i] != Removal::kRemoved) run.countedBefore.push_back(found[i]);
  Journal left;
  left.marks = run.countedBefore;
  left.warnings = run.unsavedWarnings;
  if (left.marks.empty() && left.warnings.empty()) {
    ForgetJournal(run);
    return;
  }
  run.journalLive = true;
  // A journal that already says this (its marks kept after a save) stays.
  const std::string now = JournalText(left);
  if (now != *text && now != JournalText(*journal)) ReplaceJournal(run, now);
}

bool PrepareSave(Run& run) {
  CountUnsavedWarnings(run);
  auto& screen = platform::Console::screen();
  const platform::FileFacts facts = platform::file_facts(kTallyFile);
  // A table that could not be read is not saved; one that could not even be
  // made tells of a directory that takes no new file, found below.
  if (run.saveRefused && facts.exists) return true;
  if (facts.regular && facts.links > 1) {
    screen.line(
        " HANGSTAT.DAT has other hard links and cannot be replaced without splitting "
        "them: nothing was written and the logs are kept.");
    return false;
  }
  // A file that refuses to be opened for writing skips the save, as always.
  // (Opened without truncation, it changes nothing: a dry run tries it too.)
  if (facts.exists) {
    run.openFailed = false;
    auto opened = platform::File::open(kTallyFile, platform::OpenMode::kWrite);
    if (!opened.ok()) {
      Trap(run, opened.status());
      if (run.dryRun) run.saveRefused = true;  // its save would find no file made
      return true;
    }
    Trap(run, opened->close());
  }
  if (run.dryRun) {
    // Asked of the two folders rather than found by making the two files.
    for (const std::string& file : {platform::link_target(kTallyFile), JournalPath()}) {
      if (platform::directory_takes_new_files(platform::directory_part(file))) continue;
      screen.line(" The directory of " + platform::name_part(file) +
                  " takes no new file: nothing would be written and HANGSTAT.DAT and the logs "
                  "would be kept.");
      return false;
    }
    return true;
  }
  // The journal's replacement is made beside it: a directory that takes no
  // new file for it is found before anything is written.
  auto table =
      platform::Replacement::begin(kTallyFile, platform::LinkPolicy::kReplaceTarget, BoardOwner());
  auto journal = table.ok() ? platform::Replacement::begin(
                                  JournalPath(), platform::LinkPolicy::kReplaceLink, BoardOwner())
                            : platform::Result<platform::Replacement>(table.status());
  if (!journal.ok()) {
    screen.line(" The directory of HANGSTAT.DAT takes no new file (code " +
                std::to_string(journal.status().code) +
                "): nothing was written and HANGSTAT.DAT and the logs are kept.");
    return false;
  }
  journal->abandon();
  run.tableTemp = std::move(table.value());
  return true;
}

void CommitTable(Run& run, std::string_view text) {
  if (run.dryRun) {
    WouldWrite(run, std::to_string(std::count(text.begin(), text.end(), '\n')) + " users",
               kTallyFile);
    run.tallySaved = true;
    return;
  }
  if (!run.tableTemp || !run.tableTemp->active()) return;
  // Whatever way this ends, a temporary table that was not renamed into
  // place goes (also when the trap ends the run).
  struct Leftovers {
    Run& run;
    ~Leftovers() { run.tableTemp->abandon(); }
  } leftovers{run};
  run.openFailed = false;
  Trap(run, run.tableTemp->write(text));
  if (run.openFailed) return;
  const std::vector<LogMark> doomed = LogsToDelete(run);
  if (run.journalOnDisk || !doomed.empty()) {
    Journal section;
    section.table.id = run.tableTemp->id();
    section.table.size = text.size();
    section.checksum = Checksum(text);
    section.logs = doomed;
    if (!AppendJournal(run, TableSection(section), true)) return;
  }
  // The section must be on disk before the rename it judges; the reports
  // and bulletins before the table that stands for their run.
  SyncStagedFolders(run);
  Trap(run, run.tableTemp->commit());
  if (run.openFailed) return;
  run.tallySaved = true;
  // The table holds this run's counts and warnings now: the journal is to
  // keep the marks alone, so that no edit of the table can unmake them.
  // Marks this run did not read are carried on.
  run.keptMarks = doomed;
  std::string kept = std::string(kKept) + "\r\n";
  for (const LogMark& log : run.countedBefore) {
    if (Listed(run.logsRead, log.name)) continue;
    run.keptMarks.push_back(log);
    kept += "MARK " + MarkNumbers(log) + log.name + "\r\n";
  }
  // Not committed: until a power cut, a run stopped short of its deletions
  // leaves marks that outlive an edit of the table; after one, the section
  // judged against the table in place gives the same marks.
  if (run.journalLive) AppendJournal(run, kept, false);
}

void DeleteConsumedLogs(Run& run, const std::vector<std::string>& logs) {
  if (run.dryRun) {
    for (const std::string& log : logs) WouldDeleteLog(run, log);
    return;
  }
  // A log never read by this run (a door log on the short path) is deleted
  // as it stands.
  std::vector<LogToRemove> doomed;
  for (const std::string& log : logs) doomed.push_back({log, MarkOf(run, log)});
  const std::vector<Removal> removed = RemoveLogs(run, doomed);
  for (std::size_t i = 0; i < logs.size(); ++i)
    if (removed[i] == Removal::kChanged)
      platform::Console::screen().line(" " + logs[i] +
                                       " grew during the run: it is kept, and the next run "
                                       "counts only what was added.");
}

void SettleJournal(Run& run) {
  run.journal.reset();
  if (!run.journalLive || run.dryRun) return;
  std::vector<LogMark> marks = run.keptMarks;
  if (!run.tallySaved) {
    // A run with nothing to report: what the journal still names.
    const std::optional<std::string> text = ReadJournal(run);
    if (!text) return;
    const std::optional<Journal> journal = ParseJournal(*text);
    if (!journal || journal->saving || !journal->warnings.empty()) return;
    marks = journal->marks;
  }
  // While one log it names is left the next run needs the marks. Their
  // deletions were committed as they were made.
  for (const LogMark& log : marks) {
    const platform::FileFacts now = platform::file_facts(log.name);
    if (now.exists && now.id == log.id) {
      if (!run.tallySaved) return;
      // Committed, as the marks must outlive a power cut and an edit of the table.
      Journal kept;
      kept.marks = run.keptMarks;
      return ReplaceJournal(run, JournalText(kept));
    }
  }
  ForgetJournal(run);
}

bool SkipCounted(Run& run, std::string_view fileName, platform::TextReader& in) {
  run.heldFrom = 0;
  for (const LogMark& log : run.countedBefore) {
    if (log.name != fileName) continue;
    auto id = in.id();
    if (!id.ok()) {
      Trap(run, id.status());
      return false;
    }
    // Judged by content alone: a copy of the log put back is the same log.
    const auto print = PrintOf(run, fileName, &*id, log.counted);
    if (!print || *print != log.countedPrint) {
      platform::Console::screen().line(" " + std::string(fileName) +
                                       " is not the log the last run kept (its first " +
                                       std::to_string(log.counted) +
                                       " bytes differ): it is counted whole.");
      return true;
    }
    const platform::Status skipped = in.skip_to(log.counted);
    Trap(run, skipped);
    run.heldFrom = log.counted;
    return skipped.ok();
  }
  return true;
}

void MarkRead(Run& run, std::string_view fileName, platform::TextReader& in) {
  const Settings& s = run.settings;
  if (!Listed(s.bbsLogs, fileName) && !Listed(s.doorLogs, fileName)) return;  // no log
  auto id = in.id();
  if (!id.ok()) return;
  LogMark mark;
  mark.name = std::string(fileName);
  mark.id = *id;
  mark.size = in.position();
  mark.print = PrintOf(run, fileName, &mark.id, mark.size).value_or(0);
  mark.held = run.held;
  mark.counted = run.held ? run.heldFrom : mark.size;
  mark.countedPrint =
      run.held ? PrintOf(run, fileName, &mark.id, mark.counted).value_or(0) : mark.print;
  run.logMarks.push_back(std::move(mark));
}

void HoldFrom(Run& run, std::uint64_t offset) {
  run.held = true;
  run.heldFrom = offset;
}

void ReleaseHeld(Run& run) {
  run.held = false;
  for (LogMark& m : run.logMarks) {
    if (!m.held) continue;
    m.held = false;
    m.counted = m.size;
    m.countedPrint = m.print;
  }
}

void EndHolding(Run& run) {
  run.held = false;
  for (LogMark& m : run.logMarks) m.held = false;
}

bool NoteWarningInFlight(Run& run, const TallyRow& row, char kind, float count) {
  WarningRecord w;
  w.kind = kind;
  w.count = count;
  w.name = row.name;
  return AppendJournal(run, WarnLine(w), true);
}

void NoteWarningPosted(Run& run, int status) {
  // A poster that died by a signal may have posted before it died: its
  // warning stays in flight, and counts as sent if this run goes no further.
  if (!run.journal || status >= kDiedBySignal) return;
  AppendJournal(run, std::string(status == 0 ? kPosted : kFailed) + "\r\n", false);
}

}  // namespace hangstat
