// The comma-separated item reader used for the statistics file and the door
// logs: a file read as a stream of items rather than lines.
//
// An item ends at a comma or a line end (CR LF, CR or LF) and the reader
// moves past that end. Leading blanks are skipped and trailing blanks
// dropped. An item that starts with a double quote runs to the next double
// quote (commas and line ends included); whatever follows the closing quote
// up to the next comma or line end is passed over. A numeric item also ends
// at a blank; the blanks after it and one comma or line end are passed over.
// Of an item longer than platform::kKeepBytes the first kKeepBytes bytes are
// kept; the rest is read and passed over.
#pragma once

#include <string>

#include "platform/status.h"
#include "platform/text.h"

namespace hangstat {

enum class ItemKind { kText, kNumber };

// What ReadItem found: no item (the end of the file came before it started,
// after any leading blanks), or an item that was or was not in quotes.
enum class ItemRead { kEnd, kPlain, kQuoted };

// Reads the next item into `item` (reused); a failure of the file is the
// Status. The bytes of the item past the ones kept go to `rest` when given.
platform::Result<ItemRead> ReadItem(platform::TextReader& in, std::string& item,
                                    ItemKind kind = ItemKind::kText,
                                    platform::PassedOver* rest = nullptr);

}  // namespace hangstat
