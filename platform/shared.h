// Internal to the platform layer: the steps that both host files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/faults.h"

namespace platform {

// One read or write call of the host, at `at` (the current position left
// where it was), or at the current position when `at` is -1. The fault plans
// may fail it or halve it. The bytes moved, or -1 with errno set.
long host_transfer(faults::Kind kind, int fd, void* buf, std::size_t n, std::int64_t at);
// Removes a file by its host path, through the fault plans; 0, or -1 with errno set.
int host_unlink(const std::string& host_path);
int host_process_id();

// PREFIX<pid>-<n>SUFFIX: the process id keeps posters apart; the count keeps
// one process's files apart and steps past names left by a killed process of
// the same id.
std::string unique_name(std::string_view prefix, std::string_view suffix);

// ".NAME.<digits>-<digits>.tmp" or ".NAME.<digits>.tmp" with NAME equal to
// `name` without regard to ASCII case: a temporary file of a replacement of
// that name (see Replacement).
bool is_temporary_of(std::string_view entry, std::string_view name);

// The end of a command's output as it is read: at most kOutputKept bytes,
// from the first line start within them once the beginning was dropped.
class OutputTail {
 public:
  void add(const char* data, std::size_t n);
  std::string take();

 private:
  std::string kept_;
  bool cut_ = false;
};

}  // namespace platform
