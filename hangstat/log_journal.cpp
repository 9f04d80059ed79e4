// The journal that ties a saved table to the deletion of the logs it holds.
#include "hangstat/log_journal.h"

#include <algorithm>
#include <charconv>

#include "hangstat/run_lock.h"
#include "hangstat/tally.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

constexpr std::string_view kHead = "HANGSTAT JOURNAL 1";
constexpr std::string_view kEnd = "END";

std::string Numbers(const LogMark& mark) {
  return std::to_string(mark.id.device) + " " + std::to_string(mark.id.inode) + " " +
         std::to_string(mark.size);
}

// Reads "<dev> <ino> <size>" and a blank from the front of `rest`.
bool ReadNumbers(std::string_view& rest, LogMark& mark) {
  std::uint64_t* fields[] = {&mark.id.device, &mark.id.inode, &mark.size};
  for (std::uint64_t* field : fields) {
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *field);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != ' ') return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  }
  return true;
}

// The last mark the scans left for a log, if it was read to its end.
const LogMark* MarkOf(const Run& run, std::string_view log) {
  for (auto it = run.logMarks.rbegin(); it != run.logMarks.rend(); ++it)
    if (it->name == log) return &*it;
  return nullptr;
}

bool Listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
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

std::string HostDirectoryOf(std::string_view dosPath) {
  return platform::directory_of(dosPath);
}

void ForgetJournal(Run& run, const std::string& path) {
  run.openFailed = false;
  Trap(run, platform::remove_file(path));
}

// Whether a journal's table is the file HANGSTAT.DAT holds now.
bool NamesTableOnDisk(const Journal& journal) {
  const platform::FileFacts facts = platform::file_facts(kTallyFile);
  if (!facts.exists || !(facts.id == journal.table.id) || facts.size != journal.table.size)
    return false;
  auto bytes = platform::read_file(kTallyFile);
  return bytes.ok() && Checksum(*bytes) == journal.checksum;
}

}  // namespace

std::uint64_t Checksum(std::string_view bytes) {
  std::uint64_t sum = 0xCBF29CE484222325ull;
  for (char c : bytes) sum = (sum ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  return sum;
}

std::string JournalText(const Journal& journal) {
  std::string text(kHead);
  text += "\r\nTABLE " + Numbers(journal.table) + " " + std::to_string(journal.checksum) + "\r\n";
  for (const LogMark& log : journal.logs) text += "LOG " + Numbers(log) + " " + log.name + "\r\n";
  text += std::string(kEnd) + "\r\n";
  return text;
}

std::optional<Journal> ParseJournal(std::string_view text) {
  Journal journal;
  bool head = false, table = false;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    if (!head) {
      if (line != kHead) return std::nullopt;
      head = true;
    } else if (line == kEnd) {
      return table && text.empty() ? std::optional<Journal>(journal) : std::nullopt;
    } else if (line.starts_with("TABLE ") && !table) {
      line.remove_prefix(6);
      if (!ReadNumbers(line, journal.table)) return std::nullopt;
      auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), journal.checksum);
      if (ec != std::errc() || p != line.data() + line.size()) return std::nullopt;
      table = true;
    } else if (line.starts_with("LOG ") && table) {
      line.remove_prefix(4);
      LogMark log;
      if (!ReadNumbers(line, log) || line.empty()) return std::nullopt;
      log.name = std::string(line);
      journal.logs.push_back(std::move(log));
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void FinishJournal(Run& run) {
  const std::string path = BesideTable(kJournalFile);
  auto text = platform::read_file(path);
  if (!text.ok()) {
    if (text.status().code != platform::kFileNotFound) Trap(run, text.status());
    return;
  }
  const std::optional<Journal> journal = ParseJournal(*text);
  // Written whole or not at all, so a journal that does not read names no
  // table; one that names another table was left before its table was in
  // place, and the logs it names were never counted.
  if (!journal || !NamesTableOnDisk(*journal)) {
    ForgetJournal(run, path);
    return;
  }
  std::vector<std::string> dirs;
  for (const LogMark& log : journal->logs) {
    const platform::FileFacts now = platform::file_facts(log.name);
    if (!now.exists || !(now.id == log.id) || now.size < log.size) continue;  // counted whole
    if (now.size == log.size) {
      run.openFailed = false;
      auto removed = platform::remove_if_unchanged(log.name, log.id, log.size);
      if (!removed.ok()) Trap(run, removed.status());
      if (removed.ok() && *removed) {
        dirs.push_back(HostDirectoryOf(log.name));
        continue;
      }
    }
    // Grown, or not deletable: its first bytes are in the table.
    run.countedBefore.push_back(log);
  }
  for (const std::string& dir : dirs) Trap(run, platform::sync_directory(dir));
  if (run.countedBefore.empty()) {
    ForgetJournal(run, path);
    Trap(run, platform::sync_directory(platform::directory_part(path)));
  }
}

bool PrepareSave(Run& run) {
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
  if (facts.exists) {
    run.openFailed = false;
    auto opened = platform::File::open(kTallyFile, platform::OpenMode::kWrite);
    if (!opened.ok()) {
      Trap(run, opened.status());
      return true;
    }
    Trap(run, opened->close());
  }
  auto table = platform::Replacement::begin(kTallyFile);
  auto journal = table.ok() ? platform::Replacement::begin(BesideTable(kJournalFile),
                                                           platform::LinkPolicy::kReplaceLink)
                            : platform::Result<platform::Replacement>(table.status());
  if (!journal.ok()) {
    screen.line(" The directory of HANGSTAT.DAT takes no new file (code " +
                std::to_string(journal.status().code) +
                "): nothing was written and HANGSTAT.DAT and the logs are kept.");
    return false;
  }
  run.tableTemp = std::move(table.value());
  run.journalTemp = std::move(journal.value());
  return true;
}

void CommitTable(Run& run, std::string_view text) {
  if (!run.tableTemp || !run.tableTemp->active()) return;
  // Whatever way this ends, a temporary file that was not renamed into place
  // goes (also when the trap ends the run).
  struct Leftovers {
    Run& run;
    ~Leftovers() {
      run.tableTemp->abandon();
      run.journalTemp->abandon();
    }
  } leftovers{run};
  run.openFailed = false;
  Trap(run, run.tableTemp->write(text));
  if (run.openFailed) return;
  Journal journal;
  journal.logs = LogsToDelete(run);
  if (journal.logs.empty()) {
    run.journalTemp->abandon();
  } else {
    journal.table.id = run.tableTemp->id();
    journal.table.size = text.size();
    journal.checksum = Checksum(text);
    Trap(run, run.journalTemp->write(JournalText(journal)));
    if (run.openFailed) return;
    Trap(run, run.journalTemp->commit());
    if (run.openFailed) return;
  }
  Trap(run, run.tableTemp->commit());
  run.tallySaved = !run.openFailed;
}

void DeleteLog(Run& run, const std::string& log) {
  run.openFailed = false;
  const LogMark* mark = MarkOf(run, log);
  if (mark == nullptr) {
    // Never read by this run (a door log on the short path): deleted as it stands.
    Trap(run, platform::remove_file(log));
    return;
  }
  auto removed = platform::remove_if_unchanged(log, mark->id, mark->size);
  if (!removed.ok()) {
    Trap(run, removed.status());
    return;
  }
  if (!*removed)
    platform::Console::screen().line(" " + log +
                                     " grew during the run: it is kept, and the next run counts "
                                     "only what was added.");
}

void SettleJournal(Run& run) {
  const std::string path = BesideTable(kJournalFile);
  auto text = platform::read_file(path);
  if (!text.ok()) return;  // none, or one the next run deals with
  const std::optional<Journal> journal = ParseJournal(*text);
  if (!journal) return;
  std::vector<std::string> dirs;
  for (const LogMark& log : journal->logs) {
    const platform::FileFacts now = platform::file_facts(log.name);
    if (now.exists && now.id == log.id) return;  // still needed by the next run
    dirs.push_back(HostDirectoryOf(log.name));
  }
  // The deletions reach the disk before the journal that would finish them goes.
  for (const std::string& dir : dirs) Trap(run, platform::sync_directory(dir));
  ForgetJournal(run, path);
  Trap(run, platform::sync_directory(platform::directory_part(path)));
}

bool SkipCounted(Run& run, std::string_view fileName, platform::TextReader& in) {
  for (const LogMark& log : run.countedBefore) {
    if (log.name != fileName) continue;
    auto id = in.id();
    if (!id.ok()) {
      Trap(run, id.status());
      return false;
    }
    if (!(*id == log.id)) continue;
    const platform::Status skipped = in.skip_to(log.size);
    Trap(run, skipped);
    return skipped.ok();
  }
  return true;
}

void MarkRead(Run& run, std::string_view fileName, platform::TextReader& in) {
  auto id = in.id();
  if (id.ok()) run.logMarks.push_back({std::string(fileName), *id, in.position()});
}

}  // namespace hangstat
