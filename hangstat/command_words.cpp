/*
 * Sorts the argument words into long options, DOS switch words and refusals, then answers every
 * line that needs no run. ParseCommandLine always returns a result and leaves the reason for a
 * refusal in `wrong`; a refused line may still carry set flags and a filled tail. AnswerWithoutRun
 * therefore has to see the result before any run starts, and only its -1 lets one go on.
 */
#include "hangstat/command_words.h"

#include "hangstat/state.h"
#include "hangstat/text_ops.h"
#include "platform/console.h"

namespace hangstat {

namespace {

constexpr std::string_view kUsage =
    "usage: hangstat [--dry-run | --check] [-KMAX] [-KBLU]   (or --help, --version)";

constexpr std::string_view kHelp =
    "hangstat: counts per caller the calls that ended in a carrier drop, an input\n"
    "time-out or an attempted leech Zmodem download, from the board's logs; keeps\n"
    "the running totals in HANGSTAT.DAT; writes the public bulletin, the sysop\n"
    "report and private warnings (posted with quiller).\n"
    "\n"
    "usage: hangstat [--dry-run | --check] [-KMAX] [-KBLU]\n"
    "  -KMAX       delete the BBS logs (MAXLOG lines) once their calls are saved\n"
    "  -KBLU       delete the door logs (BLUEWAVE lines) once they are read\n"
    "  --dry-run   read everything and show what a run would do; change nothing\n"
    "  --check     check HANGSTAT.CFG and what it names; change nothing\n"
    "  --help      this text (also -h, -?, /?); --version: the version\n"
    "Any other word ends hangstat at once with status 64, before it reads or\n"
    "writes anything.\n"
    "\n"
    "Run it in the board directory, which must be writable. It reads\n"
    "HANGSTAT.CFG there and keeps HANGSTAT.DAT beside it; it writes HANGSTAT.MEC\n"
    "(or HANGSTAT plus the HEADERFILE's extension) in MECPATH and SYSOP.RPT or\n"
    "SYSOP.MEC in REPORT PATH. See "
#ifdef _WIN32
    "man\\hangstat.txt"  // the page as the Windows package ships it
#else
    "hangstat(1)"
#endif
    ".\n";

bool SwitchesSomething(std::string_view upperWord) {
  return upperWord.find("-KMAX") != std::string_view::npos ||
         upperWord.find("-KBLU") != std::string_view::npos;
}

// A dash that a word processor or a web page made of "--" or "-".
bool StartsWithLongDash(std::string_view word) {
  // These are the UTF-8 bytes of the en dash and the em dash; the size test keeps word[2] inside
  // the word.
  return word.size() >= 3 && word.substr(0, 2) == "\xE2\x80" &&
         (word[2] == '\x93' || word[2] == '\x94');
}

// Cuts the text at its line feeds, as the screen is given one line at a time. Blank lines inside
// are kept and a final line feed adds none: "a\n\nb\n" shows "a", "" and "b".
void Print(std::string_view text) {
  auto& screen = platform::Console::screen();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    screen.line(text.substr(at, end - at));
    at = end + 1;
  }
  screen.flush();
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& words) {
  CommandLine line;
  auto refuse = [&line](std::string why) {
    // Only the first complaint is kept, so the user reads about the earliest wrong word.
    if (line.wrong.empty()) line.wrong = std::move(why);
  };
  for (const std::string& word : words) {
    const std::string upper = Upper(word);
    // Tested before the switch search, so "--KMAX" is refused as unknown although it contains
    // "-KMAX".
    if (upper.rfind("--", 0) == 0) {
      if (upper == "--HELP")
        line.help = true;
      else if (upper == "--VERSION")
        line.version = true;
      else if (upper == "--DRY-RUN")
        line.dryRun = true;
      else if (upper == "--CHECK")
        line.check = true;
      else
        refuse("unknown option '" + word + "'");
    } else if (words.size() == 1 && (upper == "-H" || upper == "-?" || upper == "/?")) {
      // Beside another word these short forms are no help request: "-h -KMAX" falls through and is
      // refused because "-h" switches nothing.
      line.help = true;
    } else if (SwitchesSomething(upper)) {
      if (!line.tail.empty()) line.tail += ' ';
      line.tail += word;
    } else if (StartsWithLongDash(word)) {
      refuse("'" + word + "' starts with a long dash, not with '-'");
    } else if (!Trim(word).empty()) {
      // An empty or blank argument is passed over without complaint.
      refuse("'" + word + "' switches nothing");
    }
  }
  if (line.dryRun && line.check) refuse("--dry-run and --check are two different runs");
  return line;
}

int AnswerWithoutRun(const CommandLine& line) {
  // A refusal outranks the help: "--help --foo" gives the usage line and status 64.
  if (!line.wrong.empty()) {
    Print("hangstat: " + line.wrong + "; " + std::string(kUsage));
    return kExitUsage;
  }
  if (line.help) {
    Print(kHelp);
    return 0;
  }
  if (line.version) {
    Print(std::string("HANGSTAT") + kVersion);
    return 0;
  }
  return -1;
}

}  // namespace hangstat
