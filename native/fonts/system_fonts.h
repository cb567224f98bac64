#pragma once
// The families of the fonts installed on this computer, as fontconfig lists them.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fennlow {

// Sorted by their UTF-8 bytes, each once; faces without a family, or whose
// family starts with ".", are left out. Empty when fontconfig cannot start.
std::vector<std::string> scan_system_fonts();

// The installed families kept between calls: fontconfig reads its whole cache
// to list them, which takes tens of milliseconds with a few thousand fonts,
// while a look at the times of its font folders and configuration files tells
// whether anything changed. Safe to use from several threads; a caller that
// arrives during a scan waits for its result.
class SystemFontList {
 public:
  // The families as they are now: the kept list, or a new scan when a font
  // folder or configuration file was added, removed or changed since the last.
  std::vector<std::string> names();
  // How many scans were made (for tests).
  int scans() const;

 private:
  struct Watched {
    std::filesystem::path path;
    std::optional<std::filesystem::file_time_type> time;
  };
  bool changed() const;

  mutable std::mutex m_;
  std::optional<std::vector<std::string>> names_;
  std::vector<Watched> watched_;
  std::filesystem::file_time_type scanned_at_;
  int scans_ = 0;
};

}  // namespace fennlow
