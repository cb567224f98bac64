#pragma once
// Sound decoded for the page: raw little-endian 32-bit floats, interleaved, or
// planar (each channel's samples after the other's) when asked.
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
  // Channels one after the other: the page copies each into its audio buffer
  // whole, rather than spreading samples apart in its own thread.
  bool planar = false;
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

// A read of a file's sound as raw 32-bit floats, counted as the page places decoded sound: from
// `start` seconds after the file's start time (none: the start itself), silence included where
// the sound starts later, for `length` seconds or, without one, to the sound's end.
struct SoundRead {
  uint32_t rate = 0;
  uint32_t channels = 1;
  std::optional<double> start;
  std::optional<double> length;
};
// ffmpeg's arguments for that read, written to its output.
std::vector<std::string> placed_sound_arguments(const std::filesystem::path& path, const SoundRead& read);

// Interleaved frames of `channels` 32-bit samples made planar in place.
void make_planar(std::vector<char>& pcm, uint32_t channels);

// How long the decode of these settings may take.
std::chrono::milliseconds pcm_time_limit(const PcmSettings& settings);

// Decodes the sound of an admitted, canonical path inside a media slot. A set
// `cancel` (the caller went away) stops the wait for the slot and the decode.
Result<std::vector<char>> decode_pcm(const std::filesystem::path& path, const PcmRequest& request,
                                     CancelSignal* cancel = nullptr);

}  // namespace fennlow
