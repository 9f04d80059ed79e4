// reltool: the reliability trials' view into areas, through the
// message-base layer.
//   reltool list --msg DIR | --squish BASE    every message, then a summary
//   reltool delete BASE N...                  deletes messages under the lock
//   reltool post BASE MARKS TEXTFILE...       posts each through one open base,
//                                             unlocked, marking each that returned
// (Bases are made and checked with areatool, the sysop's own tool.)
// Exit code 0 when all went well, 1 on a problem, 2 on a usage error.
#include <iostream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "quiller/msgbase/msgbase.h"
#include "reliability/area_listing.h"
#include "reliability/area_tools.h"

namespace {

int usage() {
  std::cerr << "usage: reltool list --msg DIR | list --squish BASE | delete BASE N... |"
               " replace BASE N TEXTFILE |"
               " post BASE MARKS TEXTFILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  const std::string& command = args[0];
  if (command == "list" && args.size() == 3 && (args[1] == "--msg" || args[1] == "--squish")) {
    std::uint16_t type = args[1] == "--msg" ? msgbase::AREA_TYPE_MSG : msgbase::AREA_TYPE_SQUISH;
    reliability::AreaListing listing = reliability::list_area(args[2], type);
    std::cout << reliability::format_listing(listing);
    return listing.problems.empty() ? 0 : 1;
  }
  if (command == "delete" && args.size() >= 3) {
    std::vector<unsigned long> numbers;
    for (std::size_t i = 2; i < args.size(); ++i) {
      try {
        numbers.push_back(std::stoul(args[i]));
      } catch (const std::exception&) {
        return usage();
      }
    }
    std::string why;
    if (reliability::delete_squish_messages(args[1], numbers, &why)) return 0;
    std::cout << "problem: " << why << "\n";
    return 1;
  }
  if (command == "replace" && args.size() == 4) {
    unsigned long number = 0;
    try {
      number = std::stoul(args[2]);
    } catch (const std::exception&) {
      return usage();
    }
    auto text = platform::read_file(args[3]);
    std::string why = text ? "" : "cannot read " + args[3];
    if (text && reliability::replace_squish_message(args[1], number, *text, &why)) return 0;
    std::cout << "problem: " << why << "\n";
    return 1;
  }
  if (command == "post" && args.size() >= 4) {
    std::vector<std::string> texts;
    for (std::size_t i = 3; i < args.size(); ++i) {
      auto text = platform::read_file(args[i]);
      if (!text) {
        std::cout << "problem: cannot read " << args[i] << "\n";
        return 1;
      }
      texts.push_back(*text);
    }
    std::string why;
    if (reliability::post_squish_messages(args[1], args[2], texts, &why)) return 0;
    std::cout << "problem: " << why << "\n";
    return 1;
  }
  return usage();
}
