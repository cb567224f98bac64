#pragma once
// Sound decoded for the page: raw interleaved little-endian 32-bit floats.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

struct PcmRequest {
  uint32_t sample_rate = 0;
  std::optional<double> start;
  std::optional<double> duration;
  std::optional<uint32_t> channels;
};

// The request within bounds: 4000 to 96000 Hz, one or two channels, at most an hour.
struct PcmSettings {
  uint32_t rate = 0;
  uint32_t channels = 1;
  double length = 3600;
  std::optional<double> start;
  // One hour of output: nothing longer is ever answered.
  uint64_t byte_cap() const { return uint64_t{rate} * channels * 4 * 3600; }
};
PcmSettings pcm_settings(const PcmRequest& request);
std::vector<std::string> pcm_arguments(const std::filesystem::path& path, const PcmSettings& settings);

// How long the decode of these settings may take.
std::chrono::milliseconds pcm_time_limit(const PcmSettings& settings);

// Decodes the sound of an admitted, canonical path inside a media slot. A set
// `cancel` (the caller went away) stops the wait for the slot and the decode.
Result<std::vector<char>> decode_pcm(const std::filesystem::path& path, const PcmRequest& request,
                                     CancelSignal* cancel = nullptr);

}  // namespace fennlow
