#pragma once
// One ffprobe per file for the places that ask about the same file within
// moments of each other (an import and the waveform after it, the publish
// sheet's facts and its cover frames, an optimised copy): a caller that asks
// while a probe of the file runs waits for that run, and the last records made
// are kept, keyed by the path and what stat says of the file, so that a file
// changed in any way is probed again.
#include <cstddef>
#include <filesystem>
#include <optional>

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

// run_ffprobe of an admitted, canonical path, never answered from a kept record (an import
// measures the file as it is now), whose record is kept as shared_probe's are: a waveform or a
// filmstrip of the file just imported needs no probe of its own. A caller of shared_probe that
// asks while it runs waits for it; it joins a probe of the same file that is running already.
Result<ProbeRecord> fresh_probe(const std::filesystem::path& path, Runtime& runtime, CancelSignal* cancel = nullptr);

// The kept record of `path` as the file is now, if there is one; nothing is run.
std::optional<ProbeRecord> kept_probe(const std::filesystem::path& path);

// The same for a file held open: only a record of that very file (made of it, with its stamp)
// answers for it, never one of what its name led to before or leads to now.
std::optional<ProbeRecord> kept_probe(const HeldFile& file);
// shared_probe of the held file's path, answered only when the record is of the held file;
// file_changed_error() when its name leads elsewhere by then, or the file was written to.
Result<ProbeRecord> shared_probe(const HeldFile& file, Runtime& runtime, CancelSignal* cancel = nullptr);

// Callers waiting on, or running, the probe of `path` now (tests see a second
// caller join before they let the run finish).
size_t shared_probe_callers(const std::filesystem::path& path);

}  // namespace fennlow
