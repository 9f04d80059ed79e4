// The text-mode screen. On a terminal, clear screen, cursor moves and the PC
// text colours become ANSI escape sequences; otherwise the same text is
// written with no escape sequence at all, lines in the order printed.
// Control bytes in the text (a caller's name may hold an ESC sequence) are
// shown as blanks, on a terminal or not.
#pragma once

#include <string_view>

namespace platform {

class Console {
 public:
  // The console on standard output.
  static Console& screen();

  bool is_terminal() const { return terminal_; }
  void clear();
  // 1-based, as on the PC screen. A row above the lowest line written since
  // the last clear() means the row below it: a later move never puts text
  // (or the shell's prompt) over lines already on the screen.
  void move_to(int row, int column);
  void colour(int foreground, int background);  // PC palette numbers 0-15
  void write(std::string_view text);
  // Text, then a line break; on a terminal the rest of the line is erased
  // first, unless a background colour is set (it would run to the edge).
  void line(std::string_view text = {});
  void bell();  // 0x07, also when not a terminal
  void flush();

  explicit Console(bool terminal) : terminal_(terminal) {}
  // A terminal that takes no escape sequences (an older Windows console):
  // the same steps through the console's own calls.
  Console(bool terminal, bool ansi) : terminal_(terminal), ansi_(ansi) {}

 private:
  bool terminal_;
  bool ansi_ = true;
  int row_ = 1;    // the cursor's row, as far as the program moved it
  int below_ = 1;  // the first row that nothing has been written on
  int background_ = 0;
};

}  // namespace platform
