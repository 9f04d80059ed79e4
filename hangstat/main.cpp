// hangstat: counts carrier drops, input time-outs and leech attempts per
// caller from the BBS logs and keeps the totals in HANGSTAT.DAT.
#include <string>
#include <vector>

#include "hangstat/check.h"
#include "hangstat/command_words.h"
#include "hangstat/run.h"
#include "platform/console.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  const hangstat::CommandLine line =
      hangstat::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // The help and a refused line touch nothing: not even the configuration
  // is read.
  if (const int answered = hangstat::AnswerWithoutRun(line); answered >= 0) return answered;
  if (line.check) return hangstat::CheckBoard();
  // A time limit, a hang-up or Ctrl-C ends the run at its next safe step,
  // and then by the same signal, so that cron or the shell sees it.
  platform::note_stop_requests();
  const int status = hangstat::Main(line.tail, line.dryRun);
  platform::end_if_stop_requested();
  return status;
}
