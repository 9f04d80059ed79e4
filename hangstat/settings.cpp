// HANGSTAT.CFG reader.
#include "hangstat/settings.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "hangstat/text_files.h"
#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

constexpr std::array<const char*, 16> kColourTags = {
    "[black]",    "[blue]",         "[green]",    "[cyan]",      "[red]",        "[magenta]",
    "[brown]",    "[gray]",         "[darkgray]", "[lightblue]", "[lightgreen]", "[lightcyan]",
    "[lightred]", "[lightmagenta]", "[yellow]",   "[white]"};
constexpr int kMaxColourItems = 11;

// The value of a keyword line: the line without its first k characters,
// wherever the keyword stands. A line shorter than k has an empty value.
std::string Value(std::string_view upper, std::size_t k) {
  return std::string(Trim(upper.size() > k ? upper.substr(k) : std::string_view{}));
}

std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// RPTCOLOUR: items in pairs, foreground then background, for the five slots.
// Each line is read from its first item, so a second line sets the slots it
// names afresh.
void ApplyColours(Settings& s, std::string_view list) {
  std::string* slots[] = {&s.TitleColour, &s.FrameColour, &s.BbsNameColour, &s.NameColour,
                          &s.CountColour};
  std::string tag;
  int p = 0;
  std::size_t from = 0;
  while (p < kMaxColourItems) {
    std::size_t comma = list.find(',', from);
    std::string_view item =
        list.substr(from, comma == std::string_view::npos ? list.npos : comma - from);
    double n = ParseNumber(item);
    if (n >= 1 && n <= 16 && n == static_cast<int>(n)) tag = kColourTags[static_cast<int>(n) - 1];
    if (p < 10) {
      std::string& slot = *slots[p / 2];
      if (p % 2 == 0) {
        slot = tag;
      } else if (n < 9 && !slot.empty()) {
        // A background alone, with no foreground tag to join, is no tag.
        slot.pop_back();
        slot += " on ";
        if (!tag.empty()) slot.append(tag, 1);
      }
    }
    ++p;
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
}

bool Has(std::string_view line, std::string_view keyword) {
  return line.find(keyword) != std::string_view::npos;
}

}  // namespace

bool ApplyKnownLine(Settings& s, std::string_view line) {
  if (Has(Upper(line), "SYSOP") && s.sysopNames.size() < kMaxSysops) {
    s.sysopNames.emplace_back(Trim(line.substr(5)));  // the line holds "SYSOP"
  }
  const std::string u = Upper(line);

  // Keywords in their fixed order; the first one found decides. A ninth
  // MAXLOG or BLUEWAVE line goes on to the later keywords.
  if (Has(u, "BBSNAME")) {
    s.bbsName = Value(u, 8);
  } else if (Has(u, "REPORT TYPE")) {
    std::string v = Value(u, 12);
    if (Has(v, "ASC")) s.reportType = ReportType::kAsc;
    if (Has(v, "MEC")) s.reportType = ReportType::kMec;
  } else if (Has(u, "MAXLOG") && s.bbsLogs.size() < kMaxBbsLogs) {
    s.bbsLogs.push_back(Value(u, 7));
  } else if (Has(u, "HEADERFILE")) {
    s.headerFile = Value(u, 11);
  } else if (Has(u, "REPORT PATH")) {
    s.reportPath = WithBackslash(Value(u, 11));
  } else if (Has(u, "MAKEMEC")) {
    s.makeMec = true;
  } else if (Has(u, "MECPATH")) {
    s.mecPath = WithBackslash(Value(u, 7));
  } else if (Has(u, "QUIETMODE")) {
    s.quietMode = true;
  } else if (Has(u, "ADDRESS")) {
    s.address = Value(u, 7);
  } else if (Has(u, "MSGPATH")) {
    s.msgPath = Value(u, 7);
  } else if (Has(u, "CDTHRESHOLD")) {
    s.cdThreshold = static_cast<float>(ParseNumber(Value(u, 12)));
  } else if (Has(u, "CDCONTENT")) {
    s.cdContent = Value(u, 9);
  } else if (Has(u, "TOTHRESHOLD")) {
    s.toThreshold = static_cast<float>(ParseNumber(Value(u, 12)));
  } else if (Has(u, "TOCONTENT")) {
    s.toContent = Value(u, 9);
  } else if (Has(u, "LZTHRESHOLD")) {
    s.lzThreshold = static_cast<float>(ParseNumber(Value(u, 12)));
  } else if (Has(u, "LZCONTENT")) {
    s.lzContent = Value(u, 9);
  } else if (Has(u, "SORTBY")) {
    std::string v = Value(u, 7);
    if (v == "NONE") s.sortBy.clear();
    if (v == "NAME" || v == "NUMBER") s.sortBy = v;
  } else if (Has(u, "BLUEWAVE") && s.doorLogs.size() < kMaxDoorLogs) {
    s.doorLogs.push_back(Value(u, 9));
  } else if (Has(u, "RPTCOLOUR")) {
    ApplyColours(s, TrimLeft(u.size() > 10 ? std::string_view(u).substr(10) : std::string_view{}));
  } else if (!u.empty() && !Has(u, "SYSOP")) {
    return false;
  }
  return true;
}

void ApplySettingsLine(Settings& s, std::string_view line) {
  if (!ApplyKnownLine(s, line))
    platform::Console::screen().line(" Unknown CFG Line : " + Upper(line));
}

void FinishSettings(Settings& s) {
  if (s.sysopNames.empty()) s.sysopNames.emplace_back();
  if (s.sysopNames.front().empty()) s.sysopNames.front() = "HANGSTAT";
  if (s.address.empty()) s.cdThreshold = s.toThreshold = s.lzThreshold = 0;
  if (s.toContent.empty()) s.toThreshold = 0;
  if (s.lzContent.empty()) s.lzThreshold = 0;
  if (s.cdContent.empty()) s.cdThreshold = 0;
}

namespace {

// A log named twice (in any spelling that reaches the same file) would have
// its calls counted twice: the later naming is dropped, with a line.
void DropRepeatedLogs(std::vector<std::string>& logs) {
  std::vector<std::string> kept;
  for (const std::string& log : logs) {
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& k) {
      return platform::same_file(k, log);
    });
    if (repeated)
      platform::Console::screen().line(" Log named twice, read once : " + log);
    else
      kept.push_back(log);
  }
  logs = std::move(kept);
}

}  // namespace

bool ReadSettings(Run& run) {
  auto& screen = platform::Console::screen();
  if (!FileExists(kConfigFile)) {
    screen.line(" HANGSTAT.CFG File not Found! Exiting...");
    screen.line(" (looked for it in " + platform::current_directory() + ")");
    screen.bell();
    screen.flush();
    return false;
  }
  // No line limit: comments and empty lines go, the rest are applied in
  // file order as they are read, so that no file makes the run hold more
  // than one line.
  ForEachSettingsLine(run, [&run](int, std::string_view line) {
    if (IsSettingsLine(line)) ApplySettingsLine(run.settings, line);
  });
  FinishSettings(run.settings);
  DropRepeatedLogs(run.settings.bbsLogs);
  DropRepeatedLogs(run.settings.doorLogs);
  // A board moved from DOS counts nothing when its paths lead nowhere here:
  // the first path that lost its drive says so, once.
  for (const NamedPath& path : SettingsPaths(run.settings)) {
    if (platform::drive_dropped(path.value)) {
      screen.line(DriveDroppedText(path));
      break;
    }
  }
  return true;
}

bool ForEachSettingsLine(Run& run, const std::function<void(int, std::string_view)>& each) {
  int number = 0;
  return ForEachLine(run, kConfigFile, [&](std::string_view line) {
    // A mark that Windows editors put first; it is no part of the keyword.
    if (number == 0 && line.starts_with(platform::kByteOrderMark))
      line.remove_prefix(platform::kByteOrderMark.size());
    each(++number, line);
  });
}

bool IsSettingsLine(std::string_view line) {
  return !line.empty() && line.find(';') == std::string_view::npos;
}

std::vector<NamedPath> SettingsPaths(const Settings& s) {
  std::vector<NamedPath> paths;
  auto add = [&paths](std::string_view keyword, const std::string& value) {
    if (!value.empty()) paths.push_back({std::string(keyword), value});
  };
  for (const std::string& log : s.bbsLogs) add("MAXLOG", log);
  add("HEADERFILE", s.headerFile);
  add("REPORT PATH", s.reportPath);
  add("MECPATH", s.mecPath);
  add("MSGPATH", s.msgPath);
  add("CDCONTENT", s.cdContent);
  add("TOCONTENT", s.toContent);
  add("LZCONTENT", s.lzContent);
  for (const std::string& log : s.doorLogs) add("BLUEWAVE", log);
  return paths;
}

std::string DriveDroppedText(const NamedPath& path) {
  return " " + path.keyword + " " + path.value +
         ": the drive letter is dropped on this host (looked up as " +
         platform::resolve_path(path.value) + ")";
}

}  // namespace hangstat
