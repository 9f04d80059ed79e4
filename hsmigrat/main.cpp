// hsmigrat: upgrades the 1.0x statistics file to the current layout, once.
// It takes no arguments but its help, its version and a dry run; any other
// word is refused before anything is read. Exit status: 0 converted and
// counted (or, in a dry run, convertible), 1 nothing converted, 2 converted
// but the run counter could not be set, 64 a word it does not know.
#include <new>
#include <string>
#include <string_view>

#include "hsmigrat/upgrade.h"
#include "platform/console.h"

namespace {

constexpr int kExitUsage = 64;

constexpr const char* kUsage = "usage: hsmigrat [--dry-run]   (or --help, --version)";

constexpr const char* kHelp[] = {
    "hsmigrat: converts HANGSTAT.DAT from the layout of the 1.0x releases of",
    "HangStat to the current one, once, in the directory where it is run.",
    "",
    "usage: hsmigrat [--dry-run]",
    "  --dry-run   show what it would convert; change nothing, its run counter",
    "              included",
    "  --help      this text (also -h, -?, /?); --version: the version",
    "Any other word ends it at once with status 64.",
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

int answer(std::string_view line, int status) {
  auto& screen = platform::Console::screen();
  screen.line(line);
  screen.flush();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bool dryRun = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (same_word(a, "--dry-run")) {
      dryRun = true;
    } else if (argc == 2 && (same_word(a, "-h") || same_word(a, "-?") || same_word(a, "/?") ||
                             same_word(a, "--help"))) {
      auto& screen = platform::Console::screen();
      for (const char* line : kHelp) screen.line(line);
      screen.flush();
      return 0;
    } else if (argc == 2 && same_word(a, "--version")) {
      return answer("hsmigrat: HangStat Data file Upgrade for versions 1.0x => 3.0", 0);
    } else {
      return answer("hsmigrat: '" + std::string(a) + "' is not a word hsmigrat knows; " + kUsage,
                    kExitUsage);
    }
  }
  try {
    return hsmigrat::Upgrade(dryRun);
  } catch (const std::bad_alloc&) {
    auto& screen = platform::Console::screen();
    screen.line(" Error:  7  0 ");
    screen.flush();
  }
  return hsmigrat::kExitNothingConverted;
}
