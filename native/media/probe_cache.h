#pragma once
// One ffprobe per file for the places that ask about the same file within
// moments of each other (the publish sheet's facts and its cover frames, an
// optimised copy): a caller that asks while a probe of the file runs waits for
// that run, and the last records made are kept, keyed by the path and what
// stat says of the file, so that a file changed in any way is probed again.
#include <cstddef>
#include <filesystem>

#include "base/result.h"
#include "core/jobs.h"
#include "ipc/runtime.h"
#include "media/probe.h"

namespace fennlow {

inline constexpr size_t kSharedProbeRecords = 64;

// run_ffprobe of an admitted, canonical path, shared as above. Only records
// are kept: a failed probe is tried again by the next caller. A set `cancel`
// ends this caller's wait; the run itself stops once no caller wants it.
Result<ProbeRecord> shared_probe(const std::filesystem::path& path, Runtime& runtime, CancelSignal* cancel = nullptr);

// Callers waiting on, or running, the probe of `path` now (tests see a second
// caller join before they let the run finish).
size_t shared_probe_callers(const std::filesystem::path& path);

}  // namespace fennlow
