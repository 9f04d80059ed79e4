// Counter-based fault injection, compiled into test builds only.
#ifdef PLATFORM_FAULT_INJECTION

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fault_hooks.h"
#include "platform/host.h"

namespace platform {

namespace {

using faults::Kind;
using faults::Plan;

constexpr int kKinds = static_cast<int>(Kind::kCount);
// Indexed by the value of Kind, so the order must follow that enum. These are also the names that
// parse() accepts and write_counts() prints.
const char* const kKindNames[kKinds] = {"open",   "read",  "write",  "seek",     "rename",
                                        "lock",   "sync",  "remove", "truncate", "tell",
                                        "unlock", "chmod", "chown",  "list"};

struct State {
  std::vector<Plan> plans;
  int counts[kKinds] = {};
  bool short_pending = false;
  bool clock_fixed = false;
  std::int64_t clock = 0;
  long lock_wait_ms = -1;
};

// Created on first use, so it is ready when from_environment calls parse() before main().
State& state() {
  static State* s = new State;  // never freed, so that the exit handler can still read it
  return *s;
}

int errno_named(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } table[] = {{"EIO", EIO},         {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"ENOENT", ENOENT},
               {"EPERM", EPERM},     {"EROFS", EROFS},   {"EMFILE", EMFILE}, {"EAGAIN", EAGAIN},
               {"EINTR", EINTR},     {"EEXIST", EEXIST},
#ifdef EDQUOT
               {"EDQUOT", EDQUOT},
#endif
               {"ENOTDIR", ENOTDIR}, {"EBADF", EBADF},   {"EINVAL", EINVAL}};
  // Not an errno but a marker that fault_error() checks for before it returns an error.
  if (name == "KILL") return faults::kKillProcess;
  for (const auto& e : table)
    if (name == e.name) return e.value;
  // A plain number is taken as the errno itself. An unknown word gives 0, which fault_error()
  // later turns into EIO.
  return std::atoi(name.c_str());
}

// The stop requests a plan may raise; 0 for any other name.
int signal_named(const std::string& name) {
  if (name == "TERM") return SIGTERM;
  if (name == "INT") return SIGINT;
#ifdef SIGHUP
  if (name == "HUP") return SIGHUP;
#endif
  return 0;
}

void write_counts() {
  const char* path = std::getenv("PLATFORM_FAULT_COUNTS");
  if (!path || !*path) return;
  std::ofstream out(path, std::ios::trunc);
  // Kinds that were not called are written too, with a count of 0.
  for (int k = 0; k < kKinds; ++k) out << kKindNames[k] << " " << state().counts[k] << "\n";
}

// Arms the plans of the environment before main() runs.
struct FromEnvironment {
  FromEnvironment() {
    if (const char* text = std::getenv("PLATFORM_FAULTS")) faults::parse(text);
    if (std::getenv("PLATFORM_FAULT_COUNTS")) std::atexit(write_counts);
  }
} from_environment;

}  // namespace

// Each call is counted, whether or not a plan matches. Plans are tried in the order armed, and the
// first one carrying an error ends the search. With write:3:ENOSPC only the third write fails;
// with write:3:ENOSPC:always the third and all later ones do.
int fault_error(Kind kind, bool* halve) {
  State& s = state();
  int n = ++s.counts[static_cast<int>(kind)];
  for (const Plan& p : s.plans) {
    if (p.kind != kind) continue;
    if (n == p.nth || (p.persistent && n > p.nth)) {
      if (p.short_transfer) {
        // Halving does not end the search, so a later plan can still make the same call fail.
        // Callers that pass no halve pointer are unaffected by such a plan.
        if (halve) *halve = true;
        continue;
      }
      if (p.signal != 0) {
        // If the process survives the signal, through a handler for instance, the search goes on
        // and the call may still proceed.
        std::raise(p.signal);
        continue;
      }
      if (p.error == faults::kKillProcess) host::kill_process();
      return p.error ? p.error : EIO;
    }
  }
  return 0;
}

// Removing the variables keeps a child built with these hooks from arming the same plans or
// overwriting the count file at its exit.
void forget_plans_for_child() {
  host::unset_environment("PLATFORM_FAULTS");
  host::unset_environment("PLATFORM_FAULT_COUNTS");
}

void mark_short_transfer() {
  state().short_pending = true;
}

long lock_wait_from_plan() {
  return state().lock_wait_ms;
}

// Reading clears the mark, so one halved transfer is reported to one caller only.
bool short_transfer_pending() {
  bool was = state().short_pending;
  state().short_pending = false;
  return was;
}

bool fixed_clock(std::int64_t* seconds) {
  // *seconds is left untouched when no clock is fixed.
  if (!state().clock_fixed) return false;
  *seconds = state().clock;
  return true;
}

namespace faults {

void arm(const Plan& plan) {
  state().plans.push_back(plan);
}

void disarm() {
  State& s = state();
  s.plans.clear();
  // The counts restart as well, so the nth of the next plan is counted from here. A fixed clock
  // stays fixed.
  for (int& c : s.counts) c = 0;
  s.short_pending = false;
  s.lock_wait_ms = -1;
}

int calls(Kind kind) {
  return state().counts[static_cast<int>(kind)];
}

// Reads items separated by commas, each kind:nth:what with an optional :always. A malformed item
// makes the result false, but the items around it are still armed; empty items are skipped.
bool parse(std::string_view text) {
  std::size_t i = 0;
  bool ok = true;
  while (i <= text.size()) {
    std::size_t j = text.find(',', i);
    if (j == std::string_view::npos) j = text.size();
    std::string item(text.substr(i, j - i));
    i = j + 1;
    if (item.empty()) continue;
    std::vector<std::string> parts;
    std::size_t a = 0;
    while (a <= item.size()) {
      std::size_t b = item.find(':', a);
      if (b == std::string::npos) b = item.size();
      parts.push_back(item.substr(a, b - a));
      a = b + 1;
    }
    // Handled before the length check because it has only two fields. It sets a wait time and arms
    // no plan.
    if (parts.size() == 2 && parts[0] == "lockwait") {
      state().lock_wait_ms = std::atol(parts[1].c_str());
      continue;
    }
    if (parts.size() < 3) {
      ok = false;
      continue;
    }
    Plan plan;
    int kind = -1;
    for (int k = 0; k < kKinds; ++k)
      if (parts[0] == kKindNames[k]) kind = k;
    if (kind < 0) {
      ok = false;
      continue;
    }
    plan.kind = static_cast<Kind>(kind);
    plan.nth = std::atoi(parts[1].c_str());
    if (parts[2] == "short")
      plan.short_transfer = true;
    else if (int sig = signal_named(parts[2]))
      plan.signal = sig;
    else
      plan.error = errno_named(parts[2]);
    plan.persistent = parts.size() > 3 && parts[3] == "always";
    arm(plan);
  }
  return ok;
}

void fix_clock(std::int64_t seconds) {
  state().clock_fixed = true;
  state().clock = seconds;
}

}  // namespace faults

}  // namespace platform

#endif  // PLATFORM_FAULT_INJECTION
