// Frame lines, fields and the ranked carrier-drop table shared by the
// bulletins and the sysop report.
#include "hangstat/table.h"

#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

}  // namespace

std::string FrameLine(const Settings& settings, FrameEdge edge) {
  static constexpr char kLeft[] = {'\xDA', '\xC3', '\xC0'};
  static constexpr char kRight[] = {'\xBF', '\xB4', '\xD9'};
  const auto kind = static_cast<int>(edge);
  std::string line = settings.FrameColour;
  line += kLeft[kind];
  line.append(kFrameWidth, kHorizontal);
  line += kRight[kind];
  return line;
}

std::string Bar(const Settings& settings) {
  return settings.FrameColour + kVertical;
}

std::string NumberField(float count, int width) {
  std::string field = " " + FormatCount(count);
  if (static_cast<int>(field.size()) < width) field.append(width - field.size(), ' ');
  return field;
}

std::string DisplayName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
  }
  return shown;
}

std::string Blanks(int n) {
  return std::string(n > 0 ? n : 0, ' ');
}

std::string Fit(std::string_view text, int width) {
  std::string field(text.substr(0, width));
  field.append(width - field.size(), ' ');
  return field;
}

std::string NameField(std::string_view name) {
  return Fit(DisplayName(name), kNameField);
}

bool IsSysopName(const Settings& settings, std::string_view name) {
  for (const auto& sysop : settings.sysopNames) {
    if (platform::equal_nocase(sysop, name)) return true;
  }
  return false;
}

std::optional<platform::TextWriter> CreateOutput(Run& run, const std::string& path) {
  run.openFailed = false;
  auto out = platform::TextWriter::create(path);
  if (!out.ok()) {
    Trap(run, out.status());
    return std::nullopt;
  }
  return std::move(out.value());
}

void WriteLine(Run& run, platform::TextWriter& out, std::string_view line) {
  Trap(run, out.write_line(line));
}

void CloseOutput(Run& run, platform::TextWriter& out) {
  Trap(run, out.close());
}

std::optional<std::vector<std::string>> ReadLines(Run& run, const std::string& path,
                                                  bool ctrl_z_ends) {
  auto in = platform::TextReader::open(path, ctrl_z_ends);
  if (!in.ok()) {
    Trap(run, in.status());
    return std::nullopt;
  }
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    auto more = in->read_line(line, platform::kKeepBytes);
    if (!more.ok()) {
      Trap(run, more.status());
      return std::nullopt;
    }
    if (!*more) break;
    lines.push_back(line);
  }
  Trap(run, in->close());
  return lines;
}

void WriteRankedTable(Run& run, platform::TextWriter& out, FrameEdge start) {
  const Settings& s = run.settings;
  WriteLine(run, out, FrameLine(s, start));
  for (const TallyRow& row : run.tally) {
    if (row.name.empty() || IsSysopName(s, row.name)) continue;
    if (row.drops == 0) continue;
    WriteLine(run, out,
              Bar(s) + s.NameColour + NameField(row.name) + s.CountColour +
                  NumberField(row.drops, kRankCountField) + Bar(s));
  }
  WriteLine(run, out, FrameLine(s, FrameEdge::kBottom));
}

}  // namespace hangstat
