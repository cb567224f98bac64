#pragma once
// Cache housekeeping: how many bytes each kind of cache takes, and emptying
// them all on request. Only the folders of the table below are touched.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/json.h"

namespace fennlow {

struct CacheSizes {
  uint64_t thumbnails = 0;
  uint64_t waveforms = 0;
  uint64_t proxies = 0;
  uint64_t previews = 0;
  uint64_t exports = 0;
  uint64_t total() const { return thumbnails + waveforms + proxies + previews + exports; }
};

// {"thumbnails", "waveforms", "proxies", "previews", "exports", "total"}
Json cache_sizes_json(const CacheSizes& sizes);

// Bytes under each category's folders; links are neither counted nor followed.
CacheSizes measure_cache(const std::filesystem::path& cache_dir);
// Empties every category folder that exists, leaving it in place, except the
// working files and folders of running jobs (`keep`) and the folders that hold
// them. Failures are skipped. Answers the sizes measured afterwards.
CacheSizes clear_cache(const std::filesystem::path& cache_dir, const std::vector<std::filesystem::path>& keep);

}  // namespace fennlow
