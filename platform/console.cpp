// The screen: ANSI sequences on a terminal, plain text otherwise.
#include "platform/console.h"

#include <cstdio>
#include <string>

namespace platform {

namespace {

// PC palette index (0-7) to the ANSI colour of the same look.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void emit(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace

void Console::clear() {
  if (terminal_) emit("\x1b[2J\x1b[H");
}

void Console::move_to(int row, int column) {
  if (terminal_) emit("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
}

void Console::colour(int foreground, int background) {
  if (!terminal_) return;
  foreground &= 15;
  background &= 15;
  int fg = (foreground < 8 ? 30 : 90) + kAnsiOf[foreground & 7];
  int bg = (background < 8 ? 40 : 100) + kAnsiOf[background & 7];
  emit("\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m");
}

void Console::write(std::string_view text) {
  emit(text);
}

void Console::line(std::string_view text) {
  emit(text);
  if (terminal_) emit("\x1b[K");  // the line's colour fills to the edge, as on the PC
  emit("\n");
}

void Console::bell() {
  emit("\a");
}

void Console::flush() {
  std::fflush(stdout);
}

}  // namespace platform
