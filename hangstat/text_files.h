// Reading a whole text file, line by line or item by item, with every
// failure handed to the run's trap. Of each line or item at most
// platform::kKeepBytes bytes are kept.
#pragma once

#include <string>
#include <string_view>

#include "hangstat/items.h"
#include "hangstat/log_journal.h"
#include "hangstat/state.h"
#include "hangstat/trap.h"
#include "platform/text.h"

namespace hangstat {

// Opens `fileName`, calls `read(reader, text)` until it gives false and hands
// each piece to `each`, then closes the file. One string is reused for every
// piece (a view into the reader's buffer where Piece is a string_view). A
// file that cannot be opened or read ends the loop through the trap.
// True when the whole file was read.
template <class Piece = std::string, class Read, class Each>
bool ForEachPiece(Run& run, std::string_view fileName, Read read, Each each) {
  auto opened = platform::TextReader::open(fileName);
  if (!opened.ok()) {
    Trap(run, opened.status());
    return false;
  }
  // Bytes of a log that the statistics already hold are not read again.
  if (!SkipCounted(run, fileName, *opened)) return false;
  Piece text;
  bool whole = true;
  for (;;) {
    platform::Result<bool> got = read(*opened, text);
    if (!got.ok()) {
      Trap(run, got.status());
      whole = false;
      break;
    }
    if (!*got) break;
    each(std::string_view(text));
  }
  if (whole) MarkRead(run, fileName, *opened);
  Trap(run, opened->close());
  return whole;
}

template <class Each>
bool ForEachLine(Run& run, std::string_view fileName, Each each) {
  return ForEachPiece(
      run, fileName,
      [](platform::TextReader& in, std::string& line) {
        return in.read_line(line, platform::kKeepBytes);
      },
      each);
}

// An item of the file that ReadItem found, as ForEachPiece wants it.
inline platform::Result<bool> NextItem(platform::TextReader& in, std::string& item,
                                       platform::PassedOver* rest = nullptr) {
  auto got = ReadItem(in, item, ItemKind::kText, rest);
  if (!got.ok()) return got.status();
  return *got != ItemRead::kEnd;
}

}  // namespace hangstat
