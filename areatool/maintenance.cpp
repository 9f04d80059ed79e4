// check and create: the structural walk over an area, and a new empty
// Squish base that never replaces an existing one.
#include <string>

#include "areatool/areatool.h"
#include "areatool/commands.h"
#include "areatool/display.h"
#include "areatool/session.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "quiller/msgbase/msg_check.h"
#include "quiller/msgbase/squish_check.h"

namespace areatool {

namespace {

std::string count_of(std::size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

bool exists_in_any_form(const std::string& dos_path) {
  return platform::is_normal_file(dos_path) || platform::is_directory(dos_path);
}

}  // namespace

int check_area(const AreaName& area, std::ostream& out, std::ostream& err) {
  // A walk over nothing would only report that it cannot open what is not there.
  const bool there =
      area.squish ? exists_in_any_form(area.path + ".sqd") || exists_in_any_form(area.path + ".sqi")
                  : platform::is_directory(area.path);
  if (!there) {
    Session s(area, err);
    s.error(area.squish
                ? "no such Squish base (neither " + printable(area.path) + ".sqd nor .sqi exists)"
                : std::string("no such directory"));
    return s.status();
  }
  const msgbase::CheckReport r = area.squish ? msgbase::check_squish_base(area.path)
                                             : msgbase::check_msg_area(area.path, area.echo);
  for (const std::string& p : r.problems) out << "problem: " << printable(p) << '\n';
  for (const std::string& n : r.notes) out << "note: " << printable(n) << '\n';
  out << printable(area.path) << ": ";
  if (r.problems.empty())
    out << "no problems, " << count_of(r.messages, "message");
  else
    out << count_of(r.problems.size(), "problem");
  if (!r.notes.empty()) out << ", " << count_of(r.notes.size(), "note");
  out << '\n';
  return r.problems.empty() ? kExitOk : kExitDamaged;
}

int create_base(const std::string& path, std::ostream& err) {
  Session s(AreaName{path, true, false}, err);
  // Opening a base to create it empties files that exist, whatever their case.
  for (const char* extension : {".sqd", ".sqi"}) {
    if (exists_in_any_form(path + extension)) {
      s.error(printable(platform::spelled_as_found(path + extension)) +
              " exists already; nothing was changed");
      return s.status();
    }
  }
  const std::string dir = platform::directory_of(path);
  if (!dir.empty() && !platform::is_directory(dir)) {
    s.error("no such directory: " + printable(dir));
    return s.status();
  }
  // Claim both names first with exclusive creation, so that a base another
  // program makes meanwhile is never emptied by the open that follows.
  for (const char* extension : {".sqd", ".sqi"}) {
    auto claimed = platform::File::open(path + extension, platform::OpenMode::kCreateExclusive);
    if (!claimed.ok()) {
      s.error(printable(path + extension) + " cannot be created (" + claimed.status().message() +
              "); nothing was changed");
      if (std::string(extension) == ".sqi") platform::remove_file(path + ".sqd");
      return s.status();
    }
  }
  if (msgbase::AreaHandle* a = s.open(1)) s.close(a);
  return s.status();
}

}  // namespace areatool
