// What every fuzz target shares: a private scratch directory for readers that
// take a file name, a quiet standard output, and a check that stops the run
// the way a sanitizer does, so that libFuzzer keeps the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <time.h>

#include "platform/faults.h"

namespace fuzz {

constexpr std::int64_t kFuzzClock = 1000000000;  // 9 September 2001, 01:46:40 UTC

// A broken invariant is a finding like a crash: say which, then abort.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// The scratch directory of this process, made on first use under the
// temporary directory ($TMPDIR) and removed again when the process ends
// normally.
inline const std::filesystem::path& work_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      std::random_device random;
      const auto base = std::filesystem::temp_directory_path();
      for (;;) {
        path = base / ("bbsfuzz-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) break;
      }
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline std::string_view bytes_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes `bytes` as the whole content of `name` in the scratch directory and
// returns `name`: readers are given it while the process is InWorkDir, so
// that no code under test sees the scratch directory's own (random) path and
// coverage depends on the input alone.
inline std::string write_file(const std::string& name, std::string_view bytes) {
  const auto path = work_dir() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
  return name;
}

// Runs `step` and tells whether it came to its end; false when it ended the
// run by throwing `Stop`, the way the programs' readers end a run on purpose.
template <class Stop, class Step>
bool finishes(Step step) {
  try {
    step();
  } catch (const Stop&) {
    return false;
  }
  return true;
}

// While it lives, the process works in its scratch directory, for readers
// that take their file from the current directory.
class InWorkDir {
 public:
  InWorkDir() : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(work_dir());
  }
  ~InWorkDir() { std::filesystem::current_path(before_); }
  InWorkDir(const InWorkDir&) = delete;
  InWorkDir& operator=(const InWorkDir&) = delete;

 private:
  std::filesystem::path before_;
};

// Called from LLVMFuzzerInitialize. The readers print to standard output
// (unknown lines, capacity notices); a long run would print megabytes, so it
// goes nowhere. A finding made while a reader works in the scratch directory
// must still be written where the run was started: the place for crash files
// is made absolute, and given when the command line names none.
inline void setup(int* argc, char*** argv) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
  // Stamps and serials read the clock; a fixed one in a fixed zone keeps
  // every run exploring the same way.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  platform::faults::fix_clock(kFuzzClock);

  static std::vector<std::string> owned;
  static std::vector<char*> args;
  const std::string here = std::filesystem::current_path().string() + "/";
  bool placed = false;
  owned.assign(*argv, *argv + *argc);
  for (std::string& arg : owned) {
    for (std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      if (!arg.starts_with(flag)) continue;
      placed = true;
      if (arg.size() > flag.size() && arg[flag.size()] != '/') arg.insert(flag.size(), here);
    }
  }
  if (!placed) owned.push_back("-artifact_prefix=" + here);
  args.clear();
  for (std::string& arg : owned) args.push_back(arg.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(owned.size());
  *argv = args.data();
}

}  // namespace fuzz
