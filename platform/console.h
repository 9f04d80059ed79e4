// The text-mode screen. On a terminal, clear screen, cursor moves and the PC
// text colours become ANSI escape sequences; otherwise the same text is
// written with no escape sequence at all, lines in the order printed.
// Control bytes in the text (a caller's name may hold an ESC sequence) are
// shown as blanks, on a terminal or not. The text is in code page 437, as the
// reports are: a terminal that reads UTF-8, and the Windows console, are given
// the characters it stands for; anything else gets the bytes.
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
  // The terminal's own colours again, once the program has set any: done
  // for the screen's console when the program ends, by a signal too, so that
  // the shell's prompt is not left in the program's colours.
  void reset();
  void flush();

  // How the text's characters reach a terminal.
  enum class Characters {
    kBytes,  // as they are
    kUtf8,   // a terminal whose locale reads UTF-8
    kWide,   // the Windows console's own wide-character call
  };

  explicit Console(bool terminal, Characters characters = Characters::kBytes)
      : terminal_(terminal), characters_(terminal ? characters : Characters::kBytes) {}
  // A terminal that takes no escape sequences (an older Windows console):
  // the same steps through the console's own calls.
  Console(bool terminal, bool ansi, Characters characters = Characters::kBytes)
      : terminal_(terminal), ansi_(ansi), characters_(terminal ? characters : Characters::kBytes) {}

 private:
  // The screen's console as the host finds standard output.
  static Console open_screen();
  void put(std::string_view text);
  void put_shown(std::string_view text);

  bool terminal_;
  bool ansi_ = true;
  Characters characters_;
  bool coloured_ = false;
  int row_ = 1;    // the cursor's row, as far as the program moved it
  int below_ = 1;  // the first row that nothing has been written on
  int background_ = 0;
};

}  // namespace platform
