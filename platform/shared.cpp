// The parts of the platform layer that are the same on every host: they
// reach the host only through the calls of the host files.
#include "platform/shared.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "platform/clock.h"
#include "platform/command.h"
#include "platform/fault_hooks.h"
#include "platform/file.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace platform {

std::string spelled_as_found(std::string_view dos) {
  const std::string found = name_part(resolve_path(dos));
  const std::size_t written = name_part(dos_to_host(dos)).size();
  return std::string(dos.substr(0, dos.size() - written)) + found;
}

LockWait standard_lock_wait() {
  using std::chrono::milliseconds;
  milliseconds limit(60000);
  if (long ms = lock_wait_from_plan(); ms >= 0) limit = milliseconds(ms);
  return LockWait{limit, limit / 60, nullptr, false};
}

LocalTime local_time(std::int64_t seconds) {
  std::tm tm{};
  host::local_time(seconds, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

std::int64_t now_seconds() {
  std::int64_t fixed;
  if (fixed_clock(&fixed)) return fixed;
  return static_cast<std::int64_t>(std::time(nullptr));
}

Result<int> status_only(const Result<CommandOutput>& ran) {
  if (!ran.ok()) return ran.status();
  return ran->status;
}

void OutputTail::add(const char* data, std::size_t n) {
  kept_.append(data, n);
  // Trimmed in steps of the kept size, so that each byte is moved few times.
  if (kept_.size() >= 2 * kOutputKept) {
    kept_.erase(0, kept_.size() - kOutputKept);
    cut_ = true;
  }
}

std::string OutputTail::take() {
  if (kept_.size() > kOutputKept) {
    kept_.erase(0, kept_.size() - kOutputKept);
    cut_ = true;
  }
  if (cut_) {
    // A line whose beginning was dropped is no line of the command's.
    const std::size_t end = kept_.find_first_of("\r\n");
    kept_.erase(0, end == std::string::npos ? kept_.size() : end + 1);
  }
  return std::move(kept_);
}

}  // namespace platform
