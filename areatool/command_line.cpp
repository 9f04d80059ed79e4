// The command line of areatool: a subcommand, its options and operands, the
// help text, and the dispatch.
#include <cstdint>
#include <string>

#include "areatool/areatool.h"
#include "areatool/commands.h"
#include "areatool/display.h"

namespace areatool {

namespace {

constexpr char kUsage[] =
    "Usage: areatool list [--squish | --msg] AREA\n"
    "       areatool show [--squish | --msg] AREA NUMBER\n"
    "       areatool check [--squish | --msg | --echo] AREA\n"
    "       areatool create AREA\n"
    "       areatool --help | --version\n";

constexpr char kHelp[] =
    "\n"
    "Looks into a message area, or makes a new Squish base.\n"
    "AREA is the directory of a *.MSG area or a Squish base, named with or\n"
    "without its .sqd/.sqi extension. list, show and check find which it is\n"
    "and say so; a name that is both needs --squish or --msg.\n"
    "\n"
    "  list     one line per message: number, unique id, date, from, to and\n"
    "           subject, separated by tabs\n"
    "  show     message NUMBER: its header, control lines (0x01 shown as ^A)\n"
    "           and text\n"
    "  check    reports every structural problem of the area, one per line;\n"
    "           states the format allows are reported as notes\n"
    "  create   makes a new empty Squish base; refuses when AREA.sqd or\n"
    "           AREA.sqi exists already\n"
    "\n"
    "Options:\n"
    "  --squish   the area is a Squish base\n"
    "  --msg      the area is a *.MSG directory\n"
    "  --echo     check: the *.MSG area is an echo area, whose message 1 holds\n"
    "             the high-water mark (implies --msg)\n"
    "  -h, --help this text\n"
    "  --version  the version\n"
    "\n"
    "Exit status: 0 success, 1 a damaged area or a failure, 2 wrong usage.\n";

// The highest message number that is not one of the layer's relative moves.
constexpr std::uint64_t kHighestNumber = 0xFFFFFFFCu;

// Every refusal of the command line goes through here and is returned at once, before any area is
// touched. `why` is written as it stands, so words taken from the arguments have to pass through
// printable first.
int usage_error(std::ostream& err, const std::string& why) {
  err << "areatool: " << why << '\n' << kUsage;
  return kExitUsage;
}

// Takes decimal digits only: a sign, a space or a hex prefix is refused. `*number` is written only
// on success, so the caller's value stays as it was otherwise.
bool parse_number(const std::string& text, std::uint32_t* number) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so v is at most 4294967292 when the next one comes and v * 10 + 9
    // stays far inside 64 bits. The last digit of "4294967293" takes v past the limit, so the cast
    // below cannot lose bits.
    if (v > kHighestNumber) return false;
  }
  // Catches "0" and "000"; leading zeros before another digit are fine, so "007" gives 7.
  if (v == 0) return false;
  *number = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

int run_areatool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      out << kUsage << kHelp;
      return kExitOk;
    }
    if (a == "--version") {
      out << "areatool (HangStat 3.00, Quiller v2.1)\n";
      return kExitOk;
    }
  }
  if (args.empty()) return usage_error(err, "no subcommand given");
  const std::string& command = args[0];
  if (command != "list" && command != "show" && command != "check" && command != "create")
    return usage_error(err, "unknown subcommand '" + printable(command) + "'");

  AreaName area;
  bool squish = false;
  bool msg = false;
  std::vector<std::string> operands;
  bool options_done = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--squish") {
      squish = true;
    } else if (a == "--msg" && command != "create") {
      msg = true;
    } else if (a == "--echo" && command == "check") {
      area.echo = true;
    } else {
      return usage_error(err, "unknown option '" + printable(a) + "' for " + command);
    }
  }
  if (squish && area.echo) return usage_error(err, "--echo applies to *.MSG areas only");
  if (squish && msg) return usage_error(err, "--squish and --msg name different kinds of area");

  const std::size_t wanted = command == "show" ? 2 : 1;
  if (operands.size() != wanted)
    return usage_error(err, command + " takes " + (wanted == 2 ? "AREA and NUMBER" : "one AREA"));
  area.path = operands[0];
  if (area.path.empty()) return usage_error(err, "AREA must not be empty");

  if (command == "create") return create_base(area.path, err);
  std::uint32_t number = 0;
  if (command == "show" && !parse_number(operands[1], &number))
    return usage_error(
        err, "NUMBER must be a message number from 1 to " + std::to_string(kHighestNumber));
  const AreaKind given = squish               ? AreaKind::kSquish
                         : msg || area.echo ? AreaKind::kMsg
                                            : AreaKind::kFound;
  if (const int found = find_area_kind(area, given, err); found != kExitOk) return found;
  if (command == "list") return list_area(area, out, err);
  if (command == "check") return check_area(area, out, err);
  return show_message(area, number, out, err);
}

}  // namespace areatool
