// Internal to the platform layer: the screen steps of a Windows console that
// takes no escape sequences. Text already written through stdout is flushed
// first, so that the console's cursor is where the text left it.
#pragma once

namespace platform::console_host {

void clear();
void move_to(int row, int column);            // 1-based
void colour(int foreground, int background);  // PC palette 0-15: the console's own attributes
void erase_to_end();                          // the rest of the cursor's line

}  // namespace platform::console_host
