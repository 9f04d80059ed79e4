// The warning pass: threshold tests per row, and for each warning the
// contents file and poster configuration in the current directory, one run
// of the poster, and the removal of both files.
#include "hangstat/warnings.h"

#include <optional>
#include <vector>

#include "hangstat/table.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/command.h"
#include "platform/fs.h"

namespace hangstat {

namespace {

struct WarningKind {
  char letter;
  float TallyRow::*count;
  float TallyRow::*mark;
  const char* subject;
  std::string Settings::*content;
  float Settings::*threshold;
};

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

// A temporary file that is already gone needs no removal.
void RemoveTemporary(Run& run, const char* name) {
  const platform::Status removed = platform::remove_file(name);
  if (removed.code != platform::kFileNotFound) Trap(run, removed);
}

bool WriteContents(Run& run, const std::vector<std::string>& lines) {
  auto out = CreateOutput(run, kContentsFile);
  if (!out) return false;
  for (const std::string& line : lines) WriteLine(run, *out, line);
  CloseOutput(run, *out);
  return true;
}

bool WritePosterConfig(Run& run, const TallyRow& row, const WarningKind& kind) {
  const Settings& s = run.settings;
  auto out = CreateOutput(run, kPosterConfig);
  if (!out) return false;
  const std::string sender = s.sysopNames.empty() ? "HANGSTAT" : s.sysopNames.front();
  WriteLine(run, *out, "SYSTEM " + s.address);
  WriteLine(run, *out, "FROM " + sender);
  WriteLine(run, *out, "TO " + PosterName(row.name));
  WriteLine(run, *out, std::string("SUBJECT ") + kind.subject);
  WriteLine(run, *out, "DIR " + s.msgPath);
  WriteLine(run, *out, std::string("Origin HangStat ") + kVersion);
  WriteLine(run, *out, "PRIVATE");
  WriteLine(run, *out, "MSGTYPE SQUISH");
  WriteLine(run, *out, std::string("CONTENTS ") + kContentsFile);
  CloseOutput(run, *out);
  return true;
}

}  // namespace

std::string FillCount(std::string_view line, std::string_view count) {
  std::string filled;
  std::size_t from = 0;
  for (auto at = line.find("%N"); at != std::string_view::npos; at = line.find("%N", from)) {
    filled.append(line.substr(from, at - from));
    filled.append(count);
    from = at + 2;
  }
  filled.append(line.substr(from));
  return filled;
}

std::string PosterName(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return safe;
}

void WarnRow(Run& run, TallyRow& row) {
  const Settings& s = run.settings;
  for (const WarningKind& kind : kKinds) {
    const float threshold = s.*kind.threshold;
    const float count = row.*kind.count;
    if (threshold > 0 && count >= threshold && count > row.*kind.mark)
      SendWarning(run, row, s.*kind.content, kind.letter);
  }
}

void SendWarning(Run& run, TallyRow& row, const std::string& templatePath, char letter) {
  const WarningKind* kind = FindKind(letter);
  if (kind == nullptr || !FileExists(templatePath)) return;

  // Templates are read whole, however long.
  auto lines = ReadLines(run, templatePath, /*ctrl_z_ends=*/false);
  if (!lines) return;
  const std::string count = FormatCount(row.*kind->count);
  for (std::string& line : *lines) line = FillCount(line, count);

  // Without a contents file there is no message: the user stays eligible.
  if (!WriteContents(run, *lines)) return;

  row.warningsSent += 1;
  row.*kind->mark = row.*kind->count;

  // A configuration that could not be written anew must not be replaced by
  // whatever an earlier one said: the poster is not run then.
  if (WritePosterConfig(run, row, *kind)) {
    auto ran = platform::run_command(kPosterCommand);
    if (!ran.ok()) Trap(run, ran.status());
    RemoveTemporary(run, kPosterConfig);
  }
  RemoveTemporary(run, kContentsFile);
}

}  // namespace hangstat
