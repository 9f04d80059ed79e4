// The comma-separated item reader used for the statistics file and the door
// logs: a file read as a stream of items rather than lines.
//
// An item ends at a comma or a line end (CR LF, CR or LF) and the reader
// moves past that end. Leading blanks are skipped and trailing blanks
// dropped. An item that starts with a double quote runs to the next double
// quote (commas and line ends included); whatever follows the closing quote
// up to the next comma or line end is passed over. A numeric item also ends
// at a blank; the blanks after it and one comma or line end are passed over.
#pragma once

#include <string>

#include "platform/status.h"
#include "platform/text.h"

namespace hangstat {

enum class ItemKind { kText, kNumber };

// Reads the next item into `item` (reused). False when the end of the file
// comes before the item starts (after any leading blanks); a failure of the
// file is the Status.
platform::Result<bool> ReadItem(platform::TextReader& in, std::string& item,
                                ItemKind kind = ItemKind::kText);

}  // namespace hangstat
