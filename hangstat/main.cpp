// hangstat: counts carrier drops, input time-outs and leech attempts per
// caller from the BBS logs and keeps the totals in HANGSTAT.DAT.
#include <string>

#include "hangstat/command_words.h"
#include "hangstat/run.h"

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  // The help touches nothing: not even the configuration is read.
  if (hangstat::AnswerHelp(tail)) return 0;
  return hangstat::Main(tail);
}
