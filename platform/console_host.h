// Internal to the platform layer: the screen steps of a Windows console that
// takes no escape sequences, and its wide-character writes. Text already
// written through stdout is flushed first, so that the console's cursor is
// where the text left it.
#pragma once

#include <string_view>

namespace platform::console_host {

void clear();
void move_to(int row, int column);            // 1-based
void colour(int foreground, int background);  // PC palette 0-15: the console's own attributes
void reset_colour();                          // the colours before the first colour()
void erase_to_end();                          // the rest of the cursor's line
// Code page 437 text as the characters it stands for, whatever the console's
// output code page.
void write_wide(std::string_view cp437);

}  // namespace platform::console_host
