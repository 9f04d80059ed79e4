// Internal to the platform layer: where the wrappers of calls.cpp ask the fault plans.
#pragma once

#include <cstdint>

#include "platform/faults.h"

namespace platform {

#ifdef PLATFORM_FAULT_INJECTION
// Counts a call of the kind; returns the errno it must fail with, or 0. Sets
// *halve when the call is to move half its bytes.
int fault_error(faults::Kind kind, bool* halve = nullptr);
void mark_short_transfer();
bool short_transfer_pending();            // true once after a halved call
bool fixed_clock(std::int64_t* seconds);  // true when the clock is fixed
long lock_wait_from_plan();               // milliseconds of a "lockwait:MS" plan, or -1
// In a child about to run another program: the plans and the count file
// are this process's, not the child's.
void forget_plans_for_child();
#else
inline void forget_plans_for_child() {}
inline int fault_error(faults::Kind, bool* = nullptr) {
  return 0;
}
inline void mark_short_transfer() {}
inline bool short_transfer_pending() {
  return false;
}
inline bool fixed_clock(std::int64_t*) {
  return false;
}
inline long lock_wait_from_plan() {
  return -1;
}
#endif

}  // namespace platform
