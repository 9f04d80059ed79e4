// Run-wide state of one hangstat pass: the settings, the two tally tables and
// the flags the steps share. One Run is made per invocation and handed to
// every step; nothing survives the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace hangstat {

inline constexpr int kMaxSysops = 5;
inline constexpr int kMaxBbsLogs = 8;
inline constexpr int kMaxDoorLogs = 8;
inline constexpr int kMaxTallyRows = 5000;
inline constexpr int kMaxDayEntries = 500;
inline constexpr int kMaxHangUps = 100;

inline constexpr const char* kVersion = " Version 3.00";

enum class ReportType { kAsc, kMec };

struct Settings {
  std::vector<std::string> sysopNames;  // at most 5, letter case as written
  std::string bbsName;
  ReportType reportType = ReportType::kAsc;
  std::vector<std::string> bbsLogs;  // at most 8
  std::string headerFile;
  std::string reportPath;  // empty or ends in '\'
  bool makeMec = false;
  std::string mecPath;  // empty or ends in '\'
  bool quietMode = false;
  std::string address;
  std::string msgPath;
  float cdThreshold = 0;
  std::string cdContent;
  float toThreshold = 0;
  std::string toContent;
  float lzThreshold = 0;
  std::string lzContent;
  std::string sortBy;                 // "", "NAME" or "NUMBER"
  std::vector<std::string> doorLogs;  // at most 8
  std::string TitleColour;
  std::string FrameColour;
  std::string BbsNameColour;
  std::string NameColour;
  std::string CountColour;
};

// One user's running totals; every count is a whole number held as a float,
// as the statistics file has always been read and written.
struct TallyRow {
  std::string name;
  float drops = 0;
  float timeouts = 0;
  float leech = 0;
  float dropsAtWarning = 0;
  float timeoutsAtWarning = 0;
  float leechAtWarning = 0;
  float warningsSent = 0;
};

// One finished call of this run that had an event.
struct DayEntry {
  std::string name;
  int dropped = 0;
  int timedOut = 0;
  int leeched = 0;
};

// A log as a scan read it: which file, how many of its bytes were read, and
// how many the counts cover. Each length goes with a fingerprint of the bytes
// it spans, so that a later run knows the log by its content.
struct LogMark {
  std::string name;  // as configured
  platform::FileId id;
  std::uint64_t size = 0;  // bytes read
  std::uint64_t print = 0;
  // Counted ends where the scan last held no open call with an event: the
  // bytes past it are read again by the run that counts the rest.
  std::uint64_t counted = 0;
  std::uint64_t countedPrint = 0;
  bool held = false;  // counted stops short of a call still open at the log's end
  bool byIdentity = false;  // from an older journal: known by file and size alone
};

// A warning handed to the poster by a run whose table was not saved after it.
struct WarningRecord {
  enum class Outcome { kInFlight, kPosted, kFailed };
  char kind = 'D';
  float count = 0;
  std::string name;
  Outcome outcome = Outcome::kInFlight;
};

// What a dry run found that a real run would do, in the order it came to it.
struct DryRunNotes {
  std::vector<std::string> journal;  // steps the earlier run's journal leads to
  std::vector<std::string> gone;     // logs the journal would delete before the scan
  std::vector<std::string> writes;
  std::vector<std::string> posts;
  std::vector<std::string> deletes;
  std::vector<TallyRow> tableRead;  // HANGSTAT.DAT as read, before this run's counts
};

// The exit status of a run.
inline constexpr int kExitDone = 0;     // the run did its work (nothing to report included)
inline constexpr int kExitStopped = 1;  // it stopped with nothing saved
inline constexpr int kExitUndone = 2;   // it finished but left something undone
inline constexpr int kExitBusy = 3;     // another run was under way

struct Run {
  std::string commandTail;  // upper case, leading blanks removed
  // --dry-run: every step that would change the board notes itself instead.
  bool dryRun = false;
  DryRunNotes dry;
  int exitCode = kExitDone;
  Settings settings;
  std::vector<TallyRow> tally;  // TallyTable, rows in table order
  // DayTally: entries 1..currentEntry live at day[0..currentEntry-1]; the
  // entry at currentEntry is the open one.
  std::vector<DayEntry> day = std::vector<DayEntry>(1);
  int currentEntry = 1;
  bool callerPending = false;
  bool openFailed = false;
  // TallyTable holds HANGSTAT.DAT: a day table that filled during the scan
  // was folded into it.
  bool tallyLoaded = false;
  // The statistics file could not be read whole (unreadable, or more users
  // than the table takes): saving would lose users, so it is left as it is.
  bool saveRefused = false;
  // Logs read to their end in this run; only these are deleted on request,
  // so that a log the scan could not open is never lost uncounted.
  std::vector<std::string> logsRead;
  bool doorScanRan = false;
  bool tallySaved = false;    // HANGSTAT.DAT holds this run's counts
  platform::RunLock runLock;  // held from after the settings to the end
  // The logs read to their end, with what the counts now cover of each.
  std::vector<LogMark> logMarks;
  // Kept logs whose first bytes the table on disk already holds.
  std::vector<LogMark> countedBefore;
  // A scanner holds an open call with an event, which began at heldFrom in
  // the log being read.
  bool held = false;
  std::uint64_t heldFrom = 0;
  // Warnings of a stopped run, to count as sent in this run's table.
  std::vector<WarningRecord> unsavedWarnings;
  // HANGSTAT.JNL exists (left by an earlier run, or begun by this one), and
  // the handle this run appends to it through, once opened.
  bool journalOnDisk = false;
  // It holds records (an empty journal names nothing).
  bool journalLive = false;
  std::optional<platform::File> journal;
  // Claimed before the first report, so that a directory that takes no new
  // file is known before anything is written.
  std::optional<platform::Replacement> tableTemp;
  // The marks the journal is to keep once the table is saved.
  std::vector<LogMark> keptMarks;
  // Folders of reports and bulletins renamed into place and not yet committed.
  std::vector<std::string> unsyncedFolders;
};

}  // namespace hangstat
