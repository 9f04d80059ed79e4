// Which kind of area a name on the command line stands for, when the sysop
// has not said: a directory is a *.MSG area, a name with a .sqd or .sqi beside
// it a Squish base. A name that is both is not guessed at.
#include <string>
#include <string_view>

#include "areatool/areatool.h"
#include "areatool/commands.h"
#include "areatool/display.h"
#include "platform/fs.h"

namespace areatool {

namespace {

bool is_entry(const std::string& dos_path) {
  return platform::is_normal_file(dos_path) || platform::is_directory(dos_path);
}

bool has_base_files(const std::string& stem) {
  return is_entry(stem + ".sqd") || is_entry(stem + ".sqi");
}

// The name without a .sqd or .sqi at its end (in any letter case), or empty.
std::string stem_of(const std::string& name) {
  constexpr std::size_t kExtension = 4;
  if (name.size() <= kExtension) return {};
  std::string tail = name.substr(name.size() - kExtension);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (tail != ".sqd" && tail != ".sqi") return {};
  const std::string stem = name.substr(0, name.size() - kExtension);
  const char last = stem.back();
  return last == '/' || last == '\\' || last == ':' ? std::string() : stem;
}

void say(std::ostream& err, const std::string& name, const std::string& text) {
  err << "areatool: " << printable(name) << ": " << text << '\n';
}

}  // namespace

int find_area_kind(AreaName& area, AreaKind given, std::ostream& err) {
  const std::string name = area.path;
  const std::string stem = stem_of(name);
  if (given == AreaKind::kMsg) return kExitOk;
  if (given == AreaKind::kSquish) {
    // "mail.sqd" names the base mail, unless a base of that very name is there.
    if (!stem.empty() && !has_base_files(name)) area.path = stem;
    area.squish = true;
    return kExitOk;
  }
  if (!stem.empty() && !platform::is_directory(name)) {
    area.path = stem;
    area.squish = true;
    say(err, name, "taken as the Squish base " + printable(stem));
    return kExitOk;
  }
  const bool directory = platform::is_directory(name);
  const bool base = has_base_files(name);
  if (directory && base) {
    say(err, name,
        "is both a *.MSG directory and a Squish base (.sqd/.sqi); say --squish or --msg");
    return kExitUsage;
  }
  if (!directory && !base) {
    say(err, name, "no such area: neither a directory nor a Squish base (.sqd/.sqi)");
    return kExitDamaged;
  }
  area.squish = base;
  say(err, name, base ? "taken as a Squish base" : "taken as a *.MSG area");
  return kExitOk;
}

}  // namespace areatool
