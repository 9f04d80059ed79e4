// The text-mode screen. On a terminal, clear screen, cursor moves and the PC
// text colours become ANSI escape sequences; otherwise the same text is
// written with no escape sequence at all, lines in the order printed.
#pragma once

#include <string_view>

namespace platform {

class Console {
 public:
  // The console on standard output.
  static Console& screen();

  bool is_terminal() const { return terminal_; }
  void clear();
  void move_to(int row, int column);            // 1-based, as on the PC screen
  void colour(int foreground, int background);  // PC palette numbers 0-15
  void write(std::string_view text);
  void line(std::string_view text = {});  // text, then a line break
  void bell();                            // 0x07, also when not a terminal
  void flush();

  explicit Console(bool terminal) : terminal_(terminal) {}

 private:
  bool terminal_;
};

}  // namespace platform
