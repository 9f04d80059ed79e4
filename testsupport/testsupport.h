// Test helpers: scratch board directories, byte-exact file access and
// running a built program in a directory, on either host.
#pragma once

#include <cstdint>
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

// The host's null device ("/dev/null", "nul").
const char* null_device();

// A program started by start(). Going away without wait() waits for it, so
// that no test leaves a process running behind it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();
  // Waits for the program to end: its exit status, 128 plus the signal's
  // number when a signal ended it, -1 when it could not be started or waited
  // for. A second call gives the same value again.
  int wait();
  // The most memory the program held resident at once, in KiB, once wait()
  // has seen it end; -1 before that and where the host does not tell.
  long peak_resident_kib() const { return peak_kib_; }

 private:
  friend Child start(const std::string&, const std::vector<std::string>&, const std::string&,
                     const std::map<std::string, std::string>&, const std::string&,
                     const std::string&);
  explicit Child(std::intptr_t id) : id_(id) {}
  std::intptr_t id_ = -1;  // process id, or process handle on Windows; -1 when none
  int status_ = -1;
  long peak_kib_ = -1;
};

// Starts `program` with `args` in directory `cwd` without waiting for it:
// standard input empty, standard output and error into the files given
// (created or emptied), the environment this process's with `env` added or
// replaced. A program given without a directory is looked for on PATH.
// Arguments reach the program exactly as given, blanks and quotes included.
Child start(const std::string& program, const std::vector<std::string>& args,
            const std::string& cwd, const std::map<std::string, std::string>& env = {},
            const std::string& out = null_device(), const std::string& err = null_device());

struct RunResult {
  int exit_code = -1;
  std::string out;              // standard output
  std::string err;              // standard error
  long peak_resident_kib = -1;  // as Child::peak_resident_kib()
};

// Runs `program` as start() does and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env = {});

// Sets one variable of this process's environment (to a value that is not
// empty) for as long as the object lives, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// A program's file name on this host: "hangstat", or "hangstat.exe" on Windows.
std::string executable_name(const std::string& name);

// Paths of the built programs: bin/<name>, and testbin/<name> (the build with
// fault injection, armed through PLATFORM_FAULTS).
std::string program(const std::string& name);
std::string test_program(const std::string& name);

// A relative or absolute host path written with '/' as the programs show it
// on this host: as it stands, or with '\' on Windows.
std::string shown_path(const std::string& path);

// A host path as a DOS configuration would name it, with a drive: "c:" put
// before it where drives are dropped, as it stands where it has its own.
std::string with_drive(const std::string& host_path);

// Bytes written as text: "\r\n" between the given lines and after the last.
std::string dos_lines(const std::vector<std::string>& lines);

// The calls of each kind that a test build counted into the file named by
// PLATFORM_FAULT_COUNTS ("kind n" lines); empty when there is none.
std::map<std::string, int> fault_counts(const std::string& path);

}  // namespace testsupport
