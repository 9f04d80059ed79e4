// hangstat: counts carrier drops, input time-outs and leech attempts per
// caller from the BBS logs and keeps the totals in HANGSTAT.DAT.
#include <string>

#include "hangstat/check.h"
#include "hangstat/command_words.h"
#include "hangstat/run.h"
#include "platform/signals.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  // The help touches nothing: not even the configuration is read.
  if (hangstat::AnswerHelp(tail)) return 0;
  if (tail == "--check") return hangstat::CheckBoard();
  // A time limit, a hang-up or Ctrl-C ends the run at its next safe step,
  // and then by the same signal, so that cron or the shell sees it.
  platform::note_stop_requests();
  const int status = hangstat::Main(tail);
  platform::end_if_stop_requested();
  return status;
}
