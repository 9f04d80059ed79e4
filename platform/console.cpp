// The screen: ANSI sequences on a terminal, plain text otherwise.
#include "platform/console.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include "platform/console_host.h"
#else
// Only a Windows console can lack escape sequences.
namespace platform::console_host {
inline void clear() {}
inline void move_to(int, int) {}
inline void colour(int, int) {}
inline void erase_to_end() {}
}  // namespace platform::console_host
#endif

namespace platform {

namespace {

// PC palette index (0-7) to the ANSI colour of the same look.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void emit(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void emit_shown(std::string_view text) {
  std::string shown(text);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  emit(shown);
}

}  // namespace

void Console::clear() {
  row_ = below_ = 1;
  if (terminal_ && !ansi_) console_host::clear();
  if (terminal_ && ansi_) emit("\x1b[2J\x1b[H");
}

void Console::move_to(int row, int column) {
  row_ = row < below_ ? below_ : row;
  if (terminal_ && !ansi_) console_host::move_to(row_, column);
  if (terminal_ && ansi_) emit("\x1b[" + std::to_string(row_) + ";" + std::to_string(column) + "H");
}

void Console::colour(int foreground, int background) {
  if (!terminal_) return;
  foreground &= 15;
  background &= 15;
  background_ = background;
  if (!ansi_) return console_host::colour(foreground, background);
  int fg = (foreground < 8 ? 30 : 90) + kAnsiOf[foreground & 7];
  int bg = (background < 8 ? 40 : 100) + kAnsiOf[background & 7];
  emit("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

void Console::write(std::string_view text) {
  emit_shown(text);
  if (!text.empty() && below_ <= row_) below_ = row_ + 1;
}

void Console::line(std::string_view text) {
  emit_shown(text);
  // Clears what an earlier run left there.
  if (terminal_ && background_ == 0) ansi_ ? emit("\x1b[K") : console_host::erase_to_end();
  emit("\n");
  ++row_;
  if (below_ < row_) below_ = row_;
}

void Console::bell() {
  emit("\a");
}

void Console::flush() {
  std::fflush(stdout);
}

}  // namespace platform
