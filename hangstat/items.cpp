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

// Collects the bytes of one item: the first kKeepBytes in the item, the rest
// handed on (gathered into short runs) or dropped.
class Keeper {
 public:
  Keeper(std::string& item, platform::PassedOver* rest) : item_(item), rest_(rest) {}
  void add(char c) {
    if (item_.size() < platform::kKeepBytes) {
      item_ += c;
      return;
    }
    if (!IsBlank(c)) nonBlankPassed_ = true;
    if (rest_ == nullptr) return;
    run_[used_++] = c;
    if (used_ == sizeof run_) flush();
  }
  void flush() {
    if (used_ > 0) rest_->more(item_, std::string_view(run_, used_));
    used_ = 0;
  }
  // Trailing blanks of the item are dropped; when bytes other than blanks
  // were passed over, the blanks at the end of what is kept are inside it.
  void trim() {
    if (nonBlankPassed_) return;
    while (!item_.empty() && IsBlank(item_.back())) item_.pop_back();
  }

 private:
  std::string& item_;
  platform::PassedOver* rest_;
  bool nonBlankPassed_ = false;
  std::size_t used_ = 0;
  char run_[4096];
};

}  // namespace

platform::Result<ItemRead> ReadItem(platform::TextReader& in, std::string& item, ItemKind kind,
                                    platform::PassedOver* rest) {
  item.clear();
  int c;
  for (;;) {
    auto got = in.get();
    if (!got.ok()) return got.status();
    c = *got;
    if (!IsBlank(static_cast<char>(c))) break;
  }
  if (c < 0) return ItemRead::kEnd;
  Keeper keep(item, rest);

  if (c == '"') {
    for (;;) {
      auto got = in.get();
      if (!got.ok()) return got.status();
      if (*got < 0 || *got == '"') break;
      keep.add(static_cast<char>(*got));
    }
    keep.flush();
    if (auto s = SkipToItemEnd(in); !s.ok()) return s;
    return ItemRead::kQuoted;
  }

  while (c >= 0 && c != ',' && !IsLineEnd(c) &&
         !(kind == ItemKind::kNumber && IsBlank(static_cast<char>(c)))) {
    keep.add(static_cast<char>(c));
    auto got = in.get();
    if (!got.ok()) return got.status();
    c = *got;
  }
  keep.flush();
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
  keep.trim();
  return ItemRead::kPlain;
}

}  // namespace hangstat
