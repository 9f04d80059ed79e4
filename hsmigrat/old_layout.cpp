// The 1.0x statistics file, read item by item as it streams past.
#include "hsmigrat/old_layout.h"

#include <charconv>

namespace hsmigrat {

namespace {

constexpr std::string_view kFileName = "HANGSTAT.DAT";
constexpr int kCtrlZ = 0x1A;

bool IsLineEnd(int c) {
  return c == '\r' || c == '\n';
}

// Bytes of the file one at a time; every byte taken passes the layout test.
class ItemReader {
 public:
  ItemReader(platform::TextReader& in, LayoutCheck& layout) : in_(in), layout_(layout) {}

  // The next byte without taking it, -1 at the end of the file.
  platform::Result<int> peek() { return in_.peek(); }
  platform::Status take() {
    auto c = in_.get();
    if (!c.ok()) return c.status();
    if (*c >= 0) layout_.add(static_cast<char>(*c));
    return {};
  }

 private:
  platform::TextReader& in_;
  LayoutCheck& layout_;
};

// Runs `step` while the next byte satisfies `more`; the byte that stops it
// (or -1) is left in `c`.
template <class More>
platform::Status TakeWhile(ItemReader& r, int& c, More more, std::string* item = nullptr) {
  for (;;) {
    auto next = r.peek();
    if (!next.ok()) return next.status();
    c = *next;
    if (c < 0 || !more(c)) return {};
    if (item != nullptr && item->size() < platform::kKeepBytes) *item += static_cast<char>(c);
    if (auto s = r.take(); !s.ok()) return s;
  }
}

// Moves past one comma or one line end (CR LF, CR or LF) if one is next.
platform::Status TakeSeparator(ItemReader& r) {
  auto next = r.peek();
  if (!next.ok()) return next.status();
  const int c = *next;
  if (c != ',' && !IsLineEnd(c)) return {};
  if (auto s = r.take(); !s.ok()) return s;
  if (c != '\r') return {};
  auto lf = r.peek();
  if (!lf.ok()) return lf.status();
  if (*lf == '\n') return r.take();
  return {};
}

platform::Status SkipBlanks(ItemReader& r, int& c) {
  return TakeWhile(r, c, [](int b) { return b == ' '; });
}

auto NotSeparator(bool blankEnds) {
  return [blankEnds](int b) { return b != ',' && !IsLineEnd(b) && !(blankEnds && b == ' '); };
}

platform::Result<std::string> ReadTextItem(ItemReader& r) {
  int c;
  if (auto s = SkipBlanks(r, c); !s.ok()) return s;
  if (c < 0) return platform::failure(platform::kReadPastEnd, kFileName);
  std::string item;
  if (c == '"') {
    if (auto s = r.take(); !s.ok()) return s;
    if (auto s = TakeWhile(
            r, c, [](int b) { return b != '"'; }, &item);
        !s.ok())
      return s;
    if (c == '"') {
      if (auto s = r.take(); !s.ok()) return s;
    }
    // Whatever follows the closing quote up to the separator is not part of it.
    if (auto s = TakeWhile(r, c, NotSeparator(false)); !s.ok()) return s;
  } else {
    bool nonBlankPassed = false;
    if (auto s = TakeWhile(
            r, c,
            [&](int b) {
              if (!NotSeparator(false)(b)) return false;
              if (item.size() >= platform::kKeepBytes && b != ' ') nonBlankPassed = true;
              return true;
            },
            &item);
        !s.ok())
      return s;
    if (!nonBlankPassed)
      while (!item.empty() && item.back() == ' ') item.pop_back();
  }
  if (auto s = TakeSeparator(r); !s.ok()) return s;
  return item;
}

platform::Result<std::string> ReadNumericItem(ItemReader& r) {
  int c;
  if (auto s = SkipBlanks(r, c); !s.ok()) return s;
  if (c < 0) return platform::failure(platform::kReadPastEnd, kFileName);
  std::string item;
  if (auto s = TakeWhile(r, c, NotSeparator(true), &item); !s.ok()) return s;
  if (auto s = SkipBlanks(r, c); !s.ok()) return s;
  if (auto s = TakeSeparator(r); !s.ok()) return s;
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

void LayoutCheck::add(char c) {
  if (IsLineEnd(c)) {
    commas_ = 0;
    quoted_ = false;
  } else if (c == '"') {
    quoted_ = !quoted_;
  } else if (c == ',' && !quoted_ && ++commas_ > 1) {
    current_ = true;
  }
}

bool HasCurrentLayout(std::string_view bytes) {
  LayoutCheck layout;
  for (char c : bytes) layout.add(c);
  return layout.current();
}

namespace {

platform::Status ReadRecords(ItemReader& r, OldFile& file) {
  for (;;) {
    // A DOS editor ends the file with a 0x1A byte where the next record
    // would begin. Blanks alone at the end still start a record cut short.
    auto first = r.peek();
    if (!first.ok()) return first.status();
    int c;
    if (auto s = SkipBlanks(r, c); !s.ok()) return s;
    if (c == kCtrlZ || (c < 0 && *first < 0)) return {};
    auto name = ReadTextItem(r);
    if (!name) return name.status();
    auto count = ReadNumericItem(r);
    if (!count) return count.status();
    if (file.records.size() == kMaxRecords) {
      file.tooMany = true;
      return {};
    }
    OldRecord record{WithoutQuotes(std::move(name.value())), 0};
    if (!ParseCount(*count, record.drops) && file.badCount == 0)
      file.badCount = file.records.size() + 1;
    file.records.push_back(std::move(record));
  }
}

}  // namespace

OldFile ReadOldFile(platform::TextReader& in) {
  OldFile file;
  LayoutCheck layout;
  ItemReader r(in, layout);
  file.status = ReadRecords(r, file);
  file.currentLayout = layout.current();
  return file;
}

}  // namespace hsmigrat
