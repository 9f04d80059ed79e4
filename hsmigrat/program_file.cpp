// Locating the program file that carries the run counter.
#include "hsmigrat/program_file.h"

#include "platform/fs.h"
#include "platform/paths.h"

namespace hsmigrat {

std::string ProgramFile() {
  std::string self = platform::self_executable();
  if (platform::in_current_directory(self)) return self;
  // A link in the board directory to the running program is its program
  // file here; the counter goes into a copy that replaces the link.
  if (!self.empty()) {
    std::string link = platform::link_to(platform::current_directory(), self);
    if (!link.empty()) return link;
  }
  constexpr const char* kDosName = "HSMIGRAT.EXE";
  if (platform::is_normal_file(kDosName)) return kDosName;
  return {};
}

}  // namespace hsmigrat
