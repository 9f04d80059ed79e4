// Switch letters are matched without regard to case; F, J, O and T take the
// following argument as their value, the others their inline text.
#include "quiller/switches.h"

#include "quiller/config_file.h"
#include "quiller/contents.h"

namespace quiller {

// Turns the command line into changes of a Poster, in two walks over the same arguments.
// find_long_options collects flags and the first unknown name without touching the Poster, so
// run_poster can end the run while no file has been read. process_arguments then applies the
// letters through the Poster's setters, so a later value replaces an earlier one. Both walks ask
// letter_of and takes_next which word is a value; if they disagreed, the second word of -F
// --sysop-- would be a sender to one and an unknown option to the other.
void print_help(std::ostream& out) {
  out << "Syntax:\n"
         "QUILLER <args>\n"
         "Args:"
         "\t!          = Crash message flag\n"
         "\t$          = Squish base (default=*.MSG)\n"
         "\tC<path>    = Contents file\n"
         "\tD<path>    = Directory (default=current)\n"
         "\tF\"string\"  = From (default="
      << kBannerName
      << ")\n"
         "\tH          = Help\n"
         "\tK          = Kill message flag\n"
         "\tJ\"string\"  = subJect\n"
         "\tO\"string\"  = Origin line (default=Unknown)\n "
         "\tP          = Private message flag\n"
         "\tR<address> = Receiving node (zone:net/node.point)\n"
         "\tS<address> = Sending node (zone:net/node.point)\n"
         "\tT\"string\"  = TO (default=All)\n"
         "\tX<path>    = configuration file\n"
         "\n"
         "Retain quotes (\") on arguments that have them.\n"
         "EXAMPLE:\n"
         "  QUILLER -$ -F\"Ann Smith\" -S1:234/5.0 -Cc:\\test.doc -Dc:\\echo\\public\n"
         "  quiller -$ -F \"Ann Smith\" -S1:234/5.0 -C/bbs/test.doc -D/bbs/echo/public   (in a "
         "shell)\n";
}

namespace {

// A bare -- counts too: it does not end the options but is refused as an unknown one.
bool is_long_option(const std::string& arg) {
  return arg.size() >= 2 && arg[0] == '-' && arg[1] == '-';
}

// A lone - or / gives a NUL letter, which matches no switch and ends in the default case of
// process_arguments.
char letter_of(const std::string& arg) {
  char letter = arg.size() > 1 ? arg[1] : '\0';
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return letter;
}

// The switches whose value is the next argument.
bool takes_next(char letter) {
  return letter == 'F' || letter == 'J' || letter == 'O' || letter == 'T';
}

std::string lower_case(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

LongOptions find_long_options(const std::vector<std::string>& args) {
  LongOptions found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_long_option(arg)) {
      // Steps over the value word; when the switch is last, i moves past the end and the loop
      // stops.
      if (!arg.empty() && (arg[0] == '-' || arg[0] == '/') && takes_next(letter_of(arg))) ++i;
      continue;
    }
    // The folded name serves the comparison; unknown keeps the word as typed, for the usage
    // message.
    const std::string name = lower_case(arg);
    if (name == "--help")
      found.help = true;
    else if (name == "--version")
      found.version = true;
    else if (name == "--dry-run")
      found.dryRun = true;
    else if (found.unknown.empty())
      found.unknown = arg;
  }
  return found;
}

void process_arguments(Poster& p, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (is_long_option(arg)) continue;
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) {
      warn_unknown(p, arg);
      continue;
    }
    const char letter = letter_of(arg);
    // Empty for a bare letter: -D alone thus blanks the directory, and the message is refused as
    // incomplete.
    std::string inline_value = arg.size() > 2 ? arg.substr(2) : std::string();

    // The switches whose value is the next argument; without one they are
    // reported and change nothing.
    if (takes_next(letter)) {
      if (i + 1 == args.size()) {
        warn_unknown(p, arg);
        continue;
      }
      // Text glued to the letter is dropped: -FTwo Bob makes the sender Bob.
      const std::string& value = args[++i];
      if (letter == 'F') set_from(p, value);
      if (letter == 'J') set_subject(p, value);
      if (letter == 'O') set_origin(p, value);
      if (letter == 'T') set_to(p, value);
      continue;
    }
    switch (letter) {
      case '!':
        p.header.attributes |= msgbase::ATTR_CRASH;
        break;
      case '$':
        // Assigned, not or-ed in, so the *.MSG and echo bits of the default type go away.
        p.areaType = msgbase::AREA_TYPE_SQUISH;
        break;
      case 'C':
        read_contents(p, inline_value);
        break;
      case 'D':
        set_area_dir(p, inline_value);
        break;
      case 'E':
        set_editor(p, inline_value);
        break;
      case 'H':
        print_help(p.out);
        throw Stop{1};
      case 'I':
      case 'L':
        break;
      case 'K':
        p.header.attributes |= msgbase::ATTR_KILLSENT;
        break;
      case 'P':
        p.header.attributes |= msgbase::ATTR_PRIVATE;
        break;
      case 'R':
        set_receiver(p, inline_value);
        break;
      case 'S':
        set_sender(p, inline_value);
        break;
      case 'X':
        p.configPath = inline_value.substr(0, kMaxConfigPath);
        read_config_file(p);
        break;
      default:
        // arg holds at least its dash here, so substr(1) cannot throw; a lone - gives an empty
        // name.
        warn_unknown(p, arg.substr(1));
        break;
    }
  }
}

}  // namespace quiller
