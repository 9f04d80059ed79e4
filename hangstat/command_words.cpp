#include "hangstat/command_words.h"

#include <string>

#include "hangstat/state.h"
#include "hangstat/text_ops.h"
#include "platform/console.h"

namespace hangstat {

namespace {

constexpr std::string_view kHelp =
    "hangstat: counts per caller the calls that ended in a carrier drop, an input\n"
    "time-out or an attempted leech Zmodem download, from the board's logs; keeps\n"
    "the running totals in HANGSTAT.DAT; writes the public bulletin, the sysop\n"
    "report and private warnings (posted with quiller).\n"
    "\n"
    "usage: hangstat [-KMAX] [-KBLU]\n"
    "  -KMAX       delete the BBS logs (MAXLOG lines) once their calls are saved\n"
    "  -KBLU       delete the door logs (BLUEWAVE lines) once they are read\n"
    "  --help      this text (also -h, -?, /?); --version: the version\n"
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

}  // namespace

bool AnswerHelp(std::string_view commandTail) {
  const std::string word = Upper(Trim(commandTail));
  std::string answer;
  if (word == "-H" || word == "-?" || word == "/?" || word == "--HELP")
    answer = kHelp;
  else if (word == "--VERSION")
    answer = std::string("HANGSTAT") + kVersion + "\n";
  else
    return false;
  auto& screen = platform::Console::screen();
  for (std::size_t at = 0; at < answer.size();) {
    const std::size_t end = answer.find('\n', at);
    screen.line(std::string_view(answer).substr(at, end - at));
    at = end + 1;
  }
  screen.flush();
  return true;
}

void ReportIgnoredWords(std::string_view commandTail) {
  std::size_t at = 0;
  while (at < commandTail.size()) {
    std::size_t end = commandTail.find(' ', at);
    if (end == std::string_view::npos) end = commandTail.size();
    const std::string_view word = commandTail.substr(at, end - at);
    if (!word.empty() && !SwitchesSomething(Upper(word)))
      platform::Console::screen().line(" Ignored on the command line : " + std::string(word));
    at = end + 1;
  }
}

}  // namespace hangstat
