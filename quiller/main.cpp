// quiller: posts one network message into a *.MSG area or a Squish base.
#include <iostream>
#include <string>
#include <vector>

#include "quiller/poster.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quiller::run_poster(args, std::cout, std::cerr);
}
