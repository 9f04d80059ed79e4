// The contents reader: text lines of any host ending become CR-ended lines.
#include "quiller/contents.h"

#include <algorithm>
#include <new>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace quiller {

void read_contents(Poster& p, const std::string& path) {
  // A FIFO or device is no contents file: it could hold the run or feed it
  // without end. The open refuses one put in the file's place meanwhile.
  if (!platform::is_normal_file(path)) stop_with(p, "ERROR: cannot find contents file - " + path);
  auto file = platform::File::open(path, platform::OpenMode::kReadRegular);
  if (!file) stop_with(p, "ERROR: cannot open contents file - " + path);
  auto size = file->size();
  if (!size) stop_with(p, "ERROR: cannot open contents file - " + path);

  std::string text;
  try {
    // Room for the tail as well; beyond the limit nothing is kept anyway.
    text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*size, kTextLimit)) + 300);
    platform::TextReader reader(std::move(file.value()), /*ctrl_z_ends=*/true);
    std::string line;
    while (text.size() < kTextLimit) {
      // No more than the limit is ever held: a longer line is cut there,
      // and the text is then refused as too large.
      auto more = reader.read_piece(line, kTextLimit - text.size());
      if (!more) stop_with(p, "ERROR: cannot open contents file - " + path);
      if (!*more) break;
      // A line is kept whole up to the limit, and a last line without its
      // end keeps its last character. A NUL would end the text for every
      // reader: it is stored as a blank.
      std::replace(line.begin(), line.end(), '\0', ' ');
      text += line;
      text += '\r';
    }
  } catch (const std::bad_alloc&) {
    stop_with(p, "ERROR: unable to allocate memory for contents file");
  }
  p.text = std::move(text);
  p.contentsPath = path;
}

}  // namespace quiller
