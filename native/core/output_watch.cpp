#include "core/output_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

namespace fennlow {

namespace {
std::atomic<uint64_t> output_slack{kOutputSlackBytes};
std::atomic<uint64_t> disk_margin{kDiskMarginBytes};
}  // namespace

void set_output_limits(uint64_t slack_bytes, uint64_t disk_margin_bytes) {
  output_slack = slack_bytes;
  disk_margin = disk_margin_bytes;
}

uint64_t output_size_cap(std::optional<double> estimate, uint64_t input_bytes) {
  double expected = static_cast<double>(input_bytes);
  if (estimate && std::isfinite(*estimate) && *estimate > expected) expected = *estimate;
  const double cap = expected * 4 + static_cast<double>(output_slack.load());
  if (cap >= 1.8e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(cap);
}

uint64_t input_bytes(const std::vector<std::filesystem::path>& inputs) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t total = 0;
  for (const auto& input : inputs) {
    struct stat st;
    if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) {
      continue;
    }
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

std::optional<AppError> OutputWatch::check() {
  if (stopped_) return stopped_;
  struct statvfs disk;
  const std::filesystem::path where = folder_ ? path_ : path_.parent_path();
  if (::statvfs(where.c_str(), &disk) == 0 &&
      static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < disk_margin.load()) {
    stopped_ = AppError::ffmpeg("the disk is nearly full");
  }
  struct stat st;
  if (!folder_ && cap_ && ::stat(path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > *cap_) {
    stopped_ = AppError::ffmpeg("the file grew far beyond its expected size");
  }
  return stopped_;
}

}  // namespace fennlow
