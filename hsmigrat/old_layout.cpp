// The 1.0x statistics file, read item by item.
#include "hsmigrat/old_layout.h"

#include <charconv>

namespace hsmigrat {

namespace {

constexpr std::string_view kFileName = "HANGSTAT.DAT";

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

struct ItemReader {
  std::string_view data;
  std::size_t pos = 0;
};

bool AtEnd(const ItemReader& r) {
  return r.pos >= r.data.size();
}

void SkipBlanks(ItemReader& r) {
  while (!AtEnd(r) && r.data[r.pos] == ' ') ++r.pos;
}

// Moves past one comma or one line end (CR LF, CR or LF) if one is next.
void TakeSeparator(ItemReader& r) {
  if (AtEnd(r)) return;
  char c = r.data[r.pos];
  if (c == ',') {
    ++r.pos;
  } else if (c == '\r') {
    ++r.pos;
    if (!AtEnd(r) && r.data[r.pos] == '\n') ++r.pos;
  } else if (c == '\n') {
    ++r.pos;
  }
}

std::size_t FindSeparator(const ItemReader& r, bool blankEnds) {
  std::size_t i = r.pos;
  while (i < r.data.size() && r.data[i] != ',' && !IsLineEnd(r.data[i]) &&
         !(blankEnds && r.data[i] == ' '))
    ++i;
  return i;
}

platform::Result<std::string> ReadTextItem(ItemReader& r) {
  SkipBlanks(r);
  if (AtEnd(r)) return platform::failure(platform::kReadPastEnd, kFileName);
  std::string item;
  if (r.data[r.pos] == '"') {
    std::size_t close = r.data.find('"', r.pos + 1);
    if (close == std::string_view::npos) close = r.data.size();
    item = r.data.substr(r.pos + 1, close - r.pos - 1);
    r.pos = close < r.data.size() ? close + 1 : close;
    // Whatever follows the closing quote up to the separator is not part of it.
    r.pos = FindSeparator(r, false);
  } else {
    std::size_t end = FindSeparator(r, false);
    item = r.data.substr(r.pos, end - r.pos);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    r.pos = end;
  }
  TakeSeparator(r);
  return item;
}

platform::Result<std::string> ReadNumericItem(ItemReader& r) {
  SkipBlanks(r);
  if (AtEnd(r)) return platform::failure(platform::kReadPastEnd, kFileName);
  std::size_t end = FindSeparator(r, true);
  std::string item(r.data.substr(r.pos, end - r.pos));
  r.pos = end;
  SkipBlanks(r);
  TakeSeparator(r);
  return item;
}

// A 1.0x count: a 16-bit signed whole number; an empty item reads as 0.
bool ParseCount(std::string_view item, long& value) {
  value = 0;
  if (item.empty()) return true;
  if (item.front() == '+') {
    item.remove_prefix(1);
    if (!item.empty() && item.front() == '-') return false;
  }
  auto [end, err] = std::from_chars(item.data(), item.data() + item.size(), value);
  return err == std::errc() && end == item.data() + item.size() && value >= -32768 &&
         value <= 32767;
}

std::string WithoutQuotes(std::string name) {
  std::erase(name, '"');
  return name;
}

}  // namespace

bool HasCurrentLayout(std::string_view bytes) {
  int commas = 0;
  bool quoted = false;
  for (char c : bytes) {
    if (IsLineEnd(c)) {
      commas = 0;
      quoted = false;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted && ++commas > 1) {
      return true;
    }
  }
  return false;
}

platform::Result<OldFile> ReadOldFile(std::string_view bytes) {
  OldFile file;
  ItemReader r{bytes};
  while (!AtEnd(r)) {
    auto name = ReadTextItem(r);
    if (!name) return name.status();
    auto count = ReadNumericItem(r);
    if (!count) return count.status();
    if (file.records.size() == kMaxRecords) {
      file.tooMany = true;
      break;
    }
    OldRecord record{WithoutQuotes(std::move(name.value())), 0};
    if (!ParseCount(*count, record.drops) && file.badCount == 0)
      file.badCount = file.records.size() + 1;
    file.records.push_back(std::move(record));
  }
  return file;
}

}  // namespace hsmigrat
