// areatool: looks into a message area, or makes a new Squish base.
#include <iostream>
#include <string>
#include <vector>

#include "areatool/areatool.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return areatool::run_areatool(args, std::cout, std::cerr);
}
