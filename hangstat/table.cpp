// Frame lines, fields and the ranked carrier-drop table shared by the
// bulletins and the sysop report.
#include "hangstat/table.h"

#include <algorithm>

#include "hangstat/text_ops.h"
#include "hangstat/trap.h"
#include "platform/paths.h"

namespace hangstat {

namespace {

constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

}  // namespace

// The edge's enum value picks both corner bytes, and the fill between them makes 1 + 77 + 1 = 79
// columns after the colour string.
std::string FrameLine(const Settings& settings, FrameEdge edge) {
  // Both arrays follow the order of FrameEdge (top, separator, bottom), so reordering the enum
  // means reordering them too.
  static constexpr char kLeft[] = {'\xDA', '\xC3', '\xC0'};
  static constexpr char kRight[] = {'\xBF', '\xB4', '\xD9'};
  const auto kind = static_cast<int>(edge);
  std::string line = settings.FrameColour;
  line += kLeft[kind];
  line.append(kFrameWidth, kHorizontal);
  line += kRight[kind];
  return line;
}

namespace {

// Swaps one byte for one byte, so a name keeps its length and the field widths computed from it
// stay right.
char DisplayChar(char c) {
  if (c == '[') return '(';
  if (c == ']') return ')';
  return c;
}

}  // namespace

void AppendBar(std::string& line, const Settings& settings) {
  line += settings.FrameColour;
  line += kVertical;
}

// The width counts from where this field starts, not from the start of the line. A count of 12 in
// width 8 takes a blank and two digits, then five blanks.
void AppendNumberField(std::string& line, float count, int width) {
  const std::size_t start = line.size();
  line += ' ';
  line += FormatCount(count);
  const std::size_t used = line.size() - start;
  // The test also keeps the unsigned subtraction from wrapping when the digits overrun the width.
  if (static_cast<int>(used) < width) line.append(static_cast<std::size_t>(width) - used, ' ');
}

void AppendNameField(std::string& line, std::string_view name) {
  const std::size_t shown = std::min(name.size(), static_cast<std::size_t>(kNameField));
  for (std::size_t i = 0; i < shown; ++i) line += DisplayChar(name[i]);
  line.append(static_cast<std::size_t>(kNameField) - shown, ' ');
}

std::string Bar(const Settings& settings) {
  std::string bar;
  AppendBar(bar, settings);
  return bar;
}

std::string NumberField(float count, int width) {
  std::string field;
  AppendNumberField(field, count, width);
  return field;
}

std::string DisplayName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) c = DisplayChar(c);
  return shown;
}

std::string Blanks(int n) {
  return std::string(n > 0 ? n : 0, ' ');
}

// The cut comes first, so that the field is never longer than width and the padding length cannot
// wrap below zero. A negative width would become a huge unsigned number, so callers must pass zero
// or more.
std::string Fit(std::string_view text, int width) {
  std::string field(text.substr(0, width));
  field.append(width - field.size(), ' ');
  return field;
}

std::string NameField(std::string_view name) {
  std::string field;
  AppendNameField(field, name);
  return field;
}

bool IsSysopName(const Settings& settings, std::string_view name) {
  for (const auto& sysop : settings.sysopNames) {
    if (platform::equal_nocase(sysop, name)) return true;
  }
  return false;
}

void WriteLine(Run& run, platform::TextWriter& out, std::string_view line) {
  Trap(run, out.write_line(line));
}

void CloseOutput(Run& run, platform::TextWriter& out) {
  Trap(run, out.close());
}

// An empty file gives an empty list, not nullopt. A read error partway drops the lines already
// gathered, so a caller never takes part of a file for the whole.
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

// Nothing is sorted here: the ranking is whatever order run.tally already has. The name field (39)
// and count field (38) add up to kFrameWidth, so changing one of the three breaks the right
// border.
void WriteRankedTable(Run& run, platform::TextWriter& out, FrameEdge start) {
  const Settings& s = run.settings;
  WriteLine(run, out, FrameLine(s, start));
  std::string line;
  for (const TallyRow& row : run.tally) {
    // This also passes over the nameless row that LoadTally appends to the table.
    if (row.name.empty() || IsSysopName(s, row.name)) continue;
    if (row.drops == 0) continue;
    line.clear();
    AppendBar(line, s);
    line += s.NameColour;
    AppendNameField(line, row.name);
    line += s.CountColour;
    AppendNumberField(line, row.drops, kRankCountField);
    AppendBar(line, s);
    WriteLine(run, out, line);
  }
  WriteLine(run, out, FrameLine(s, FrameEdge::kBottom));
}

}  // namespace hangstat
