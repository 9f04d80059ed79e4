// What every fuzz target shares: a private scratch directory for readers that
// take a file name, a quiet standard output, and a check that stops the run
// the way a sanitizer does, so that libFuzzer keeps the input.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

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
        char name[32];  // of one length, so that no run takes other branches
        std::snprintf(name, sizeof name, "bbsfuzz-%010u", static_cast<unsigned>(random()));
        path = base / name;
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

// The whole content of `name` in the scratch directory.
inline std::string read_file(const std::string& name) {
  std::ifstream in(work_dir() / name, std::ios::binary);
  FUZZ_CHECK(in.is_open());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// What every input passes through first (see on_input).
struct Watch {
  std::uint8_t* record = nullptr;  // 8 bytes of length, then the input's bytes
  std::size_t room = 0;
  std::string trap;
  unsigned long trap_at = 0;
  unsigned long inputs = 0;
};

inline Watch& watch() {
  static Watch w;
  return w;
}

// FUZZ_INPUT_RECORD names a file that holds, at every moment, the input
// being run: a process that is killed outright (SIGKILL from the kernel's
// out-of-memory killer, say) leaves libFuzzer no chance to write it, but the
// mapped page outlives the process.
inline void map_record(const char* path) {
  constexpr std::size_t kRoom = 1 << 20;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::ftruncate(fd, 8 + kRoom) != 0) {
    std::fprintf(stderr, "cannot make the input record %s\n", path);
    std::abort();
  }
  void* at = ::mmap(nullptr, 8 + kRoom, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) {
    std::fprintf(stderr, "cannot map the input record %s\n", path);
    std::abort();
  }
  const std::uint64_t none = ~std::uint64_t{0};  // no input yet
  std::memcpy(at, &none, sizeof none);
  watch().record = static_cast<std::uint8_t*>(at);
  watch().room = kRoom;
}

// A finding made on purpose, so that the script's report of a finding can be
// tested: FUZZ_TRAP=<kind>@<n> makes the n-th input of the process, and every
// later one, find <kind> (libFuzzer runs a leaking input twice to be sure).
// Only the fuzz builds have it.
[[gnu::noinline]] inline void spring_trap(const std::string& kind) {
  static void* volatile sink;
  if (kind == "abort") {
    std::fprintf(stderr, "trap: check failed on purpose\n");
    std::abort();
  } else if (kind == "segv") {
    *static_cast<volatile int*>(sink) = 1;
  } else if (kind == "leak") {
    sink = std::malloc(4711);
    sink = nullptr;
  } else if (kind == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  } else if (kind == "oom") {
    sink = std::malloc(std::size_t{3} << 30);
  } else if (kind == "kill") {
    std::raise(SIGKILL);
  } else if (kind == "exit") {
    std::exit(0);
  } else {
    std::fprintf(stderr, "FUZZ_TRAP: no such kind of finding: %s\n", kind.c_str());
    std::abort();
  }
}

inline void arm_trap(const char* text) {
  const std::string_view plan(text);  // "<kind>@<n>"
  const std::size_t at = plan.find('@');
  watch().trap = std::string(plan.substr(0, at));
  watch().trap_at = at == std::string_view::npos ? 1 : std::strtoul(text + at + 1, nullptr, 10);
}

// Every target calls it first with its input.
inline void on_input(const std::uint8_t* data, std::size_t size) {
  Watch& w = watch();
  if (w.record != nullptr) {
    const std::uint64_t length = size;
    std::memcpy(w.record + 8, data, std::min(size, w.room));
    std::memcpy(w.record, &length, sizeof length);
  }
  if (w.trap_at != 0 && ++w.inputs >= w.trap_at) spring_trap(w.trap);
}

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
  if (const char* path = std::getenv("FUZZ_INPUT_RECORD"); path != nullptr && *path != '\0')
    map_record(path);
  if (const char* trap = std::getenv("FUZZ_TRAP"); trap != nullptr && *trap != '\0') arm_trap(trap);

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
