// The process-wide interrupt flag: a signal handler (SIGINT in the developer
// program) sets it; a console debugger with use_global_interrupt consumes it
// with an atomic exchange at its next check.
#pragma once

#include <atomic>

namespace tessel3 {

inline std::atomic<int> global_interrupt_flag{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag is set from a signal handler");

}  // namespace tessel3
