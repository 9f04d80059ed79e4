// Internal to the platform layer: the name rules and steps that its files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/command.h"
#include "platform/status.h"

namespace platform {

// What separates the components of a host path ('/' is taken too).
#ifdef _WIN32
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif

// `name` in directory `dir` ("" the current one), as the host joins them.
std::string join_path(const std::string& dir, const std::string& name);
// A directory path without the separators at its end, a root's own kept.
void trim_separators(std::string& dir);
// How much of a host path names no entry: a root, a drive, a UNC share.
std::size_t root_length(const std::string& host_path);

// The entry of `dir` that matches `name` without regard to case, preferring
// an exact match, then the first in byte order; empty when there is none.
std::string match_entry(const std::string& dir, const std::string& name);

// Forces the directory that holds a host path; a host that cannot force one
// renames in order anyway.
Status sync_directory_of(const std::string& host_path);

// The status of a failed open of `path`: a missing file in a missing
// directory is a missing path.
Status open_error(int err, const std::string& path);

// PREFIX<pid>-<n>SUFFIX: the process id keeps posters apart; the count keeps
// one process's files apart and steps past names left by a killed process of
// the same id.
std::string unique_name(std::string_view prefix, std::string_view suffix);

// ".NAME.<digits>-<digits>.tmp" or ".NAME.<digits>.tmp" with NAME equal to
// `name` without regard to ASCII case: a temporary file of a replacement of
// that name (see Replacement).
bool is_temporary_of(std::string_view entry, std::string_view name);

// The exit status of a command that ran.
Result<int> status_only(const Result<CommandOutput>& ran);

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
