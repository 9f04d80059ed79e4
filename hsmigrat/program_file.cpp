// Locating the program file that carries the run counter.
#include "hsmigrat/program_file.h"

#include "platform/fs.h"
#include "platform/paths.h"

namespace hsmigrat {

std::string ProgramFile() {
  std::string self = platform::self_executable();
  if (!self.empty() &&
      platform::same_file(platform::directory_part(self), platform::current_directory()))
    return self;
  constexpr const char* kDosName = "HSMIGRAT.EXE";
  if (platform::is_normal_file(kDosName)) return platform::resolve_path(kDosName);
  return {};
}

}  // namespace hsmigrat
