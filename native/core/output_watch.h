#pragma once
// Stops an ffmpeg run before it fills the disk: when its output grows far
// past the size expected of it, or when the disk it writes to is nearly full.
// Checked with every progress sample of the run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"

namespace fennlow {

// How far an output may grow before its run is stopped: four times what was
// expected plus 1 GiB; and the free space a run always leaves on the disk.
inline constexpr uint64_t kOutputSlackBytes = 1ull << 30;
inline constexpr uint64_t kDiskMarginBytes = 256ull << 20;
// The size cap of an output. What is expected of it is the page's estimate,
// but never less than the bytes its inputs hold: the page's estimate is a
// coarse formula of the settings, and a noisy or high-bitrate source
// legitimately encodes to far more. Without an estimate, the inputs' bytes
// are all that is expected.
uint64_t output_size_cap(std::optional<double> estimate, uint64_t input_bytes);
// The bytes the regular files among `inputs` hold, each file counted once.
uint64_t input_bytes(const std::vector<std::filesystem::path>& inputs);
// Tests use smaller limits than the ones above.
void set_output_limits(uint64_t slack_bytes, uint64_t disk_margin_bytes);

class OutputWatch {
 public:
  // `path` is the file being written, or the folder that receives a run's
  // pictures (its disk is watched, not its size).
  OutputWatch(std::filesystem::path path, bool folder, std::optional<uint64_t> cap)
      : path_(std::move(path)), folder_(folder), cap_(cap) {}

  // The error to end the run with, once it must stop: ffmpeg "the disk is
  // nearly full" or "the file grew far beyond its expected size".
  std::optional<AppError> check();
  const std::optional<AppError>& stopped() const { return stopped_; }

 private:
  std::filesystem::path path_;
  bool folder_;
  std::optional<uint64_t> cap_;
  std::optional<AppError> stopped_;
};

}  // namespace fennlow
