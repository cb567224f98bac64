#include "core/output_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cmath>

namespace fennlow {

namespace {
std::atomic<uint64_t> output_slack{kOutputSlackBytes};
std::atomic<uint64_t> disk_margin{kDiskMarginBytes};
}  // namespace

void set_output_limits(uint64_t slack_bytes, uint64_t disk_margin_bytes) {
  output_slack = slack_bytes;
  disk_margin = disk_margin_bytes;
}

std::optional<uint64_t> output_size_cap(std::optional<double> estimate) {
  if (!estimate || !std::isfinite(*estimate) || *estimate < 0) return std::nullopt;
  const double cap = *estimate * 4 + static_cast<double>(output_slack.load());
  if (cap >= 1.8e19) return std::nullopt;
  return static_cast<uint64_t>(cap);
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
