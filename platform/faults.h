// Fault injection for tests: the Nth host call of a kind fails with a chosen
// error, or transfers fewer bytes, once or from then on.
//
// Only test builds (the platform_ft library) contain it. A test build of a
// program arms itself from the environment variable PLATFORM_FAULTS:
//   kind:N:error[:always]   e.g. "write:3:ENOSPC", "open:1:EACCES:always"
//   kind:N:short            a write or read of the Nth call moves half the bytes
//   kind:N:KILL             the process is killed (SIGKILL) instead of making the call
//   kind:N:TERM             SIGTERM (or HUP, INT) is raised, then the call is made
//   lockwait:MS             a lock waits MS milliseconds in all, not 60 seconds
// Several plans may be joined with ','. Kinds: open (also making a directory)
// read write seek rename (also link) lock sync remove (also a directory)
// truncate tell unlock chmod chown list (a read of a directory's names).
// When PLATFORM_FAULT_COUNTS names a file, the number of calls of each kind
// is written there at exit, so that sweeps know how far to go.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::faults {

enum class Kind {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kRename,
  kLock,
  kSync,
  kRemove,
  kTruncate,
  kTell,
  kUnlock,
  kChmod,
  kChown,
  kList,
  kCount
};

inline constexpr int kKillProcess = -1;

struct Plan {
  Kind kind = Kind::kWrite;
  int nth = 1;    // 1-based count of calls of this kind
  int error = 0;  // errno value to fail with (kKillProcess: end the process); 0 with short_transfer
  bool short_transfer = false;
  bool persistent = false;  // every call from the Nth on
  int signal = 0;           // a signal to raise before the call, which then goes on
};

void arm(const Plan& plan);         // adds a plan; calls are counted from the last disarm()
void disarm();                      // drops every plan and resets the counters
int calls(Kind kind);               // calls of a kind since the last disarm
bool parse(std::string_view text);  // arms the plans of a PLATFORM_FAULTS text

// From now on the clock reads `seconds` (e.g. for fuzz targets, whose coverage
// must depend on their input alone). Not reset by disarm().
void fix_clock(std::int64_t seconds);

}  // namespace platform::faults
