#pragma once
// How long a process has been kept from running by a busy computer, and how
// long it has run.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace fennlow {

// How long the threads of a process, those alive now, have waited for a
// processor while ready to run, summed; nothing when the process is gone or
// the system keeps no such figure.
std::optional<std::chrono::nanoseconds> processor_wait(pid_t pid);

// How long the threads of a process, those alive now, have run on a
// processor, summed; nothing when the process is gone or the system keeps no
// such figure.
std::optional<std::chrono::nanoseconds> processor_time(pid_t pid);

}  // namespace fennlow
