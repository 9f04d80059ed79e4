// The comma-separated item reader.
#include "hangstat/items.h"

#include "hangstat/text_ops.h"

namespace hangstat {

namespace {

bool IsLineEnd(int c) {
  return c == '\r' || c == '\n';
}

// Consumes a line end whose first byte `c` was just read: an LF right after
// a CR belongs to it.
platform::Status FinishLineEnd(platform::TextReader& in, int c) {
  if (c != '\r') return {};
  auto next = in.peek();
  if (!next.ok()) return next.status();
  if (*next == '\n') {
    auto got = in.get();
    if (!got.ok()) return got.status();
  }
  return {};
}

// Passes over everything up to and including the next comma or line end.
platform::Status SkipToItemEnd(platform::TextReader& in) {
  for (;;) {
    auto c = in.get();
    if (!c.ok()) return c.status();
    if (*c < 0 || *c == ',') return {};
    if (IsLineEnd(*c)) return FinishLineEnd(in, *c);
  }
}

}  // namespace

platform::Result<bool> ReadItem(platform::TextReader& in, std::string& item, ItemKind kind) {
  item.clear();
  int c;
  for (;;) {
    auto got = in.get();
    if (!got.ok()) return got.status();
    c = *got;
    if (!IsBlank(static_cast<char>(c))) break;
  }
  if (c < 0) return false;

  if (c == '"') {
    for (;;) {
      auto got = in.get();
      if (!got.ok()) return got.status();
      if (*got < 0 || *got == '"') break;
      item += static_cast<char>(*got);
    }
    if (auto s = SkipToItemEnd(in); !s.ok()) return s;
    return true;
  }

  while (c >= 0 && c != ',' && !IsLineEnd(c) &&
         !(kind == ItemKind::kNumber && IsBlank(static_cast<char>(c)))) {
    item += static_cast<char>(c);
    auto got = in.get();
    if (!got.ok()) return got.status();
    c = *got;
  }
  if (IsLineEnd(c)) {
    if (auto s = FinishLineEnd(in, c); !s.ok()) return s;
  } else if (c >= 0 && c != ',') {
    // A number ended at a blank: pass over the blanks and one comma or line
    // end, so that "3 ,4" reads as two items.
    for (;;) {
      auto next = in.peek();
      if (!next.ok()) return next.status();
      if (!IsBlank(static_cast<char>(*next))) break;
      if (auto got = in.get(); !got.ok()) return got.status();
    }
    auto next = in.peek();
    if (!next.ok()) return next.status();
    if (*next == ',' || IsLineEnd(*next)) {
      auto got = in.get();
      if (!got.ok()) return got.status();
      if (auto s = FinishLineEnd(in, *got); !s.ok()) return s;
    }
  }
  while (!item.empty() && IsBlank(item.back())) item.pop_back();
  return true;
}

}  // namespace hangstat
