#pragma once
// Waveforms: the peak level of a file's sound, a fixed number of times per
// second, computed once per file content and rate and kept in the cache folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/jobs.h"
#include "ipc/runtime.h"

namespace fennlow {

// Peaks per second within 1 to 200.
uint32_t waveform_rate(uint32_t peaks_per_second);

// How the peaks are counted, in their cache files' names: a new count is never answered from
// peaks cached by an older one. 2: from the first picture, as clips' source times count.
inline constexpr uint32_t kWaveformVersion = 2;

// The cache file's name for a file's content and a rate.
std::string waveform_cache_name(std::string_view hash, uint32_t rate, uint32_t version = kWaveformVersion);

// Folds mono 32-bit float samples, arriving in pieces of any length, into peaks.
class PeakMeter {
 public:
  static constexpr uint32_t kSampleRate = 8000;
  explicit PeakMeter(uint32_t rate) : bucket_(kSampleRate / rate) {}
  void feed(std::string_view bytes);
  // The peaks, with the last, shorter bucket's peak when it has samples.
  std::vector<float> finish();

 private:
  void close_bucket();

  uint32_t bucket_;
  uint32_t in_bucket_ = 0;
  float peak_ = 0;
  char carry_[4];
  size_t carried_ = 0;
  std::vector<float> peaks_;
};

// The peaks as a JSON array, each in the shortest form that reads back as the same 32-bit float.
Json peaks_json(const std::vector<float>& peaks);

// The time a waveform's decode may have taken once it has written
// `decoded_bytes` of samples: it grows with the sound read, at forty times
// real time, past a floor for starting.
std::chrono::milliseconds waveform_time_limit(uint64_t decoded_bytes);

// The waveform of an admitted, canonical path, from the cache folder when it is there: its peaks
// count from the first picture (a sound file's start), as clips' source times do. A set
// `cancel` (the caller went away) stops the probe, the wait for a slot and the decode.
Result<Json> waveform(Runtime& runtime, const std::filesystem::path& cache_dir, const std::filesystem::path& path,
                      uint32_t peaks_per_second, CancelSignal* cancel = nullptr);

}  // namespace fennlow
