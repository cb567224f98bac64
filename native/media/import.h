#pragma once
// Turning the page's file paths into probe records: `probe_media` answers a
// list, `import_media` also announces each file as its probe finishes
// ("media-probed") and then makes the posters of the batch in the background
// ("media-poster").
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "media/probe.h"

namespace fennlow {

class Call;
class Runtime;
class Host;
struct Reply;

// The most paths one call may name.
inline constexpr size_t kMaxProbePaths = 500;

// One file's outcome: its record, or the error with the path as the page sent it.
struct ProbeResult {
  std::string sent_path;
  Result<ProbeRecord> outcome;
};

// {"ok": record} or {"path": as sent, "error": {code, message}}.
Json probe_result_json(const ProbeResult& result);
Json probe_results_json(const std::vector<ProbeResult>& results);

// The batch text with all but ASCII letters, digits and "-" removed, cut after 64 characters.
std::string clean_batch_id(std::string_view batch);

// How many probes one import has going at once: the processor count within 2
// to 8 (4 when the count is unknown, 0).
size_t import_probe_concurrency(unsigned processors);
size_t import_probe_concurrency();

// A file of an import batch whose poster is to be made: its place in the batch and its record.
struct PosterJob {
  size_t index = 0;
  ProbeRecord record;
};

// The poster phase of one batch: every job's poster, at most poster_concurrency()
// at once, each announced as "media-poster" {batch, index, hash, path} when made.
// Files without a poster and failures are not announced.
void import_posters(Host& shell, Runtime& runtime, const std::vector<PosterJob>& jobs,
                    const std::filesystem::path& cache_dir, uint32_t poster_height, const std::string& batch);

// Page commands `import_media` {batch, paths, posterHeight} and `probe_media` {paths}.
Reply import_media_command(Call& call);
Reply probe_media_command(Call& call);

}  // namespace fennlow
