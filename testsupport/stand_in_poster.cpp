// A stand-in for the poster in end-to-end tests of hangstat. It records, in
// a new folder posted/<n> of the board directory above the one it runs in,
// what it is handed: its arguments (args, one a line), the configuration
// named after -x, found without regard to case as the poster does (cfg), the
// contents file (contents), the directory it ran in (dir) and that
// directory's permission bits in octal (mode). It fails with status 1 when
// POSTER_FAIL is set and the configuration holds "SUBJECT <POSTER_FAIL>".
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string read(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1;
  while (fs::is_directory(fs::path("../posted") / std::to_string(n))) ++n;
  const fs::path to = fs::path("../posted") / std::to_string(n);
  fs::create_directories(to);

  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
  write(to / "args", args);

  std::string wanted = argc > 1 ? argv[1] : "";
  if (wanted.rfind("-x", 0) == 0) wanted.erase(0, 2);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("."))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string config;
  for (const std::string& name : names) {
    if (lower(name) == lower(wanted)) {
      config = read(name);
      write(to / "cfg", config);
      break;
    }
  }
  write(to / "contents", read("MSGTMP$$.$"));
  write(to / "dir", fs::current_path().string() + "\n");
  std::ostringstream mode;
  mode << std::oct << (static_cast<unsigned>(fs::status(".").permissions()) & 07777) << "\n";
  write(to / "mode", mode.str());

  const char* fail = std::getenv("POSTER_FAIL");
  if (fail != nullptr && *fail != '\0' &&
      config.find("SUBJECT " + std::string(fail)) != std::string::npos)
    return 1;
  std::puts("posted one message");
  return 0;
}
