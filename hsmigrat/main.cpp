// hsmigrat: upgrades the 1.0x statistics file to the current layout, once.
// It takes no arguments; asked for its help or version it prints it and
// touches nothing. Exit status: 0 converted and counted, 1 nothing
// converted, 2 converted but the run counter could not be set.
#include <new>
#include <string_view>

#include "hsmigrat/upgrade.h"
#include "platform/console.h"

namespace {

constexpr const char* kHelp[] = {
    "hsmigrat: converts HANGSTAT.DAT from the layout of the 1.0x releases of",
    "HangStat to the current one, once, in the directory where it is run.",
    "",
    "usage: hsmigrat        (no switches; --help or --version print this or the version)",
    "",
    "Copy the program into the board directory that holds HANGSTAT.DAT and run",
    "it there: it counts its run in its own program file and refuses a second",
#ifdef _WIN32
    "run, which would garble the converted file. See man\\hsmigrat.txt.",
#else
    "run, which would garble the converted file. See hsmigrat(1).",
#endif
};

bool same_word(std::string_view arg, std::string_view word) {
  if (arg.size() != word.size()) return false;
  for (std::size_t i = 0; i < arg.size(); ++i) {
    const char a = arg[i] >= 'A' && arg[i] <= 'Z' ? static_cast<char>(arg[i] - 'A' + 'a') : arg[i];
    if (a != word[i]) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) {
    const char* a = argv[1];
    auto& screen = platform::Console::screen();
    if (same_word(a, "-h") || same_word(a, "-?") || same_word(a, "/?") || same_word(a, "--help")) {
      for (const char* line : kHelp) screen.line(line);
      screen.flush();
      return 0;
    }
    if (same_word(a, "--version")) {
      screen.line("hsmigrat: HangStat Data file Upgrade for versions 1.0x => 3.0");
      screen.flush();
      return 0;
    }
  }
  try {
    return hsmigrat::Upgrade();
  } catch (const std::bad_alloc&) {
    auto& screen = platform::Console::screen();
    screen.line(" Error:  7  0 ");
    screen.flush();
  }
  return hsmigrat::kExitNothingConverted;
}
