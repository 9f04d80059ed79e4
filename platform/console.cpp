// The screen: ANSI sequences on a terminal, plain text otherwise.
#include "platform/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"

#ifdef _WIN32
#include "platform/console_host.h"
#else
// Only a Windows console can lack escape sequences or take wide characters.
namespace platform::console_host {
inline void clear() {}
inline void move_to(int, int) {}
inline void colour(int, int) {}
inline void reset_colour() {}
inline void erase_to_end() {}
inline void write_wide(std::string_view) {}
}  // namespace platform::console_host
#endif

namespace platform {

namespace {

// PC palette index (0-7) to the ANSI colour of the same look.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// The lambda runs once, on the first call, so the exit handler is registered once too. By the time
// it runs, screen() only hands back the finished object.
Console& Console::screen() {
  static Console& console = []() -> Console& {
    static Console opened = open_screen();
    std::atexit([] {
      Console::screen().reset();
      Console::screen().flush();
    });
    return opened;
  }();
  return console;
}

// Sends text and escape sequences alike without filtering. The sequences survive the UTF-8 route
// because bytes below 0x80 convert to themselves.
void Console::put(std::string_view text) {
  if (text.empty()) return;
  switch (characters_) {
    case Characters::kBytes:
      std::fwrite(text.data(), 1, text.size(), stdout);
      break;
    case Characters::kUtf8: {
      const std::string utf8 = cp437_to_utf8(text);
      std::fwrite(utf8.data(), 1, utf8.size(), stdout);
      break;
    }
    case Characters::kWide:
      console_host::write_wide(text);
      break;
  }
}

void Console::put_shown(std::string_view text) {
  std::string shown(text);
  // The cast matters where char is signed: 0x81 would be negative there, count as below 0x20 and
  // be blanked.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  put(shown);
}

void Console::clear() {
  row_ = below_ = 1;
  if (terminal_ && !ansi_) console_host::clear();
  if (terminal_ && ansi_) put("\x1b[2J\x1b[H");
}

void Console::move_to(int row, int column) {
  // After clear() and two line() calls below_ is 3, so move_to(1, 5) lands on row 3.
  row_ = row < below_ ? below_ : row;
  if (terminal_ && !ansi_) console_host::move_to(row_, column);
  if (terminal_ && ansi_) put("\x1b[" + std::to_string(row_) + ";" + std::to_string(column) + "H");
}

void Console::colour(int foreground, int background) {
  if (!terminal_) return;
  foreground &= 15;
  background &= 15;
  background_ = background;
  // Set only past the terminal check, so reset() stays silent on plain output.
  coloured_ = true;
  if (!ansi_) return console_host::colour(foreground, background);
  // colour(11, 1) gives 90 + kAnsiOf[3] = 96 and 40 + kAnsiOf[1] = 44, hence "96;44".
  int fg = (foreground < 8 ? 30 : 90) + kAnsiOf[foreground & 7];
  int bg = (background < 8 ? 40 : 100) + kAnsiOf[background & 7];
  put("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

void Console::reset() {
  if (!coloured_) return;
  coloured_ = false;
  // Back to 0 so that line() erases the rest of the line again.
  background_ = 0;
  if (!ansi_) return console_host::reset_colour();
  put("\x1b[0m");
}

void Console::write(std::string_view text) {
  put_shown(text);
  // The cursor stays on this row, but the row now counts as written, so a later move_to() goes
  // below it.
  if (!text.empty() && below_ <= row_) below_ = row_ + 1;
}

void Console::line(std::string_view text) {
  put_shown(text);
  // Clears what an earlier run left there.
  if (terminal_ && background_ == 0) ansi_ ? put("\x1b[K") : console_host::erase_to_end();
  // Goes through put(), since put_shown() would turn the line break into a blank.
  put("\n");
  ++row_;
  if (below_ < row_) below_ = row_;
}

void Console::bell() {
  put("\a");
}

void Console::flush() {
  std::fflush(stdout);
}

}  // namespace platform
