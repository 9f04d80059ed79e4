// Test helpers: scratch board directories, byte-exact file access and
// running a built program in a directory.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed (with
// everything in it) when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);  // empty when missing
bool exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // names, sorted

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `program` with `args` in directory `cwd`, standard input empty, with
// the extra environment variables given. Arguments are passed as given.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env = {});

// Paths of the built programs: bin/<name>, and testbin/<name> (the build with
// fault injection, armed through PLATFORM_FAULTS).
std::string program(const std::string& name);
std::string test_program(const std::string& name);

// Bytes written as text: "\r\n" between the given lines and after the last.
std::string dos_lines(const std::vector<std::string>& lines);

}  // namespace testsupport
