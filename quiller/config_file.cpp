// Keyword lines: "KEYWORD value", keywords in any letter case, ';' comments.
#include "quiller/config_file.h"

#include <string_view>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "quiller/blanks.h"
#include "quiller/contents.h"
#include "quiller/msgbase/files.h"

namespace quiller {

namespace {

// A longer line is applied piece by piece, each piece as a line of its own, so the rest of an
// overlong comment is looked up as a keyword again.
constexpr std::size_t kPiece = 510;

// How much of the line becomes the value: kWord ends at the next space, kAddress also at an '@',
// and kRest runs to the line's end with its inner blanks kept.
enum class Value { kNone, kWord, kAddress, kRest };

struct Keyword {
  const char* name;
  Value value;
  void (*apply)(Poster& p, const std::string& value);
};

// Names are compared whole and the first match ends the search. MAX is accepted and changes
// nothing, though without a value it still draws the warning.
const Keyword kKeywords[] = {
    {"SYSTEM", Value::kAddress, [](Poster& p, const std::string& v) { set_sender(p, v); }},
    {"FROM", Value::kRest, [](Poster& p, const std::string& v) { set_from(p, v); }},
    {"TO", Value::kRest, [](Poster& p, const std::string& v) { set_to(p, v); }},
    {"SUBJECT", Value::kRest, [](Poster& p, const std::string& v) { set_subject(p, v); }},
    {"EDITOR", Value::kWord, [](Poster& p, const std::string& v) { set_editor(p, v); }},
    {"MAX", Value::kWord, [](Poster&, const std::string&) {}},
    {"ORIGIN", Value::kRest, [](Poster& p, const std::string& v) { set_origin(p, v); }},
    {"KILL", Value::kNone,
     [](Poster& p, const std::string&) { p.header.attributes |= msgbase::ATTR_KILLSENT; }},
    {"PRIVATE", Value::kNone,
     [](Poster& p, const std::string&) { p.header.attributes |= msgbase::ATTR_PRIVATE; }},
    {"CRASH", Value::kNone,
     [](Poster& p, const std::string&) { p.header.attributes |= msgbase::ATTR_CRASH; }},
    {"MSGTYPE", Value::kWord,
     [](Poster& p, const std::string& v) {
       // Any value other than SQUISH, in any letter case, selects kTypeMsgEcho without a warning.
       p.areaType = platform::equal_nocase(v, "SQUISH") ? msgbase::AREA_TYPE_SQUISH : kTypeMsgEcho;
     }},
    {"DIR", Value::kWord, [](Poster& p, const std::string& v) { set_area_dir(p, v); }},
    {"CONTENTS", Value::kWord, [](Poster& p, const std::string& v) { read_contents(p, v); }},
    {"RECEIVE", Value::kAddress, [](Poster& p, const std::string& v) { set_receiver(p, v); }},
};

// The run of characters after `at` (blanks skipped) up to one of `stops`.
std::string next_run(const std::string& line, std::size_t at, const char* stops) {
  at = line.find_first_not_of(' ', at);
  if (at == std::string::npos) return {};
  // With no stop found the count is larger than what is left, and substr cuts it at the line's
  // end. For "SYSTEM 2:250/12.3@net" the run starts at 7 and stops at the '@', giving
  // "2:250/12.3".
  return line.substr(at, line.find_first_of(stops, at) - at);
}

std::string value_of(const std::string& line, std::size_t after_keyword, Value kind) {
  if (after_keyword >= line.size()) return {};
  switch (kind) {
    case Value::kWord:
      return next_run(line, after_keyword, " ");
    case Value::kAddress:
      return next_run(line, after_keyword, " @");
    case Value::kRest:
      return std::string(trim_leading_blanks(std::string_view(line).substr(after_keyword)));
    // Text after a keyword that takes no value is ignored, so "KILL now" acts as "KILL".
    case Value::kNone:
      break;
  }
  return {};
}

}  // namespace

void apply_config_line(Poster& p, std::string line) {
  line = std::string(trim_blanks(line));
  if (line.empty()) {
    warn_unknown(p, "(null)");  // the keyword that is not there
    return;
  }
  if (line[0] == ';') return;

  // Only a space ends the keyword: with a tab after it, the tab and what follows stay in the
  // keyword and no name matches.
  std::size_t blank = line.find(' ');
  std::string keyword = line.substr(0, blank);
  std::size_t after = blank == std::string::npos ? line.size() : blank + 1;
  for (const Keyword& k : kKeywords) {
    if (!platform::equal_nocase(keyword, k.name)) continue;
    std::string value = value_of(line, after, k.value);
    // Tested before apply, so the setters in the table are not called with an empty value.
    if (k.value != Value::kNone && value.empty()) {
      warn_unknown(p, keyword);  // a keyword without its value changes nothing
      return;
    }
    k.apply(p, value);
    return;
  }
  warn_unknown(p, keyword);
}

void read_config_file(Poster& p) {
  // Only a regular file: a FIFO would hold the run, a device feed it without end.
  auto file = platform::File::open(p.configPath, platform::OpenMode::kReadRegular);
  if (!file) {
    if (p.configPath == kDefaultConfig) return;
    // stop_with leaves by throwing Stop; the dereference of file below depends on its not
    // returning.
    stop_with(p, "ERROR: cannot open config file - " + p.configPath + " - for reading");
  }
  platform::TextReader reader(std::move(*file));
  std::string line;
  for (bool first = true;; first = false) {
    // A longer line is taken as several pieces.
    auto more = reader.read_piece(line, kPiece);
    // Lines read before a failure have already been applied by then.
    if (!more) stop_with(p, "ERROR: cannot open config file - " + p.configPath + " - for reading");
    if (!*more) break;
    // Looked for in the first piece only; left there, the mark would become part of the first
    // keyword, which would then match no name.
    if (first && line.starts_with(platform::kByteOrderMark))
      line.erase(0, platform::kByteOrderMark.size());
    apply_config_line(p, line);
  }
  reader.close();
}

}  // namespace quiller
