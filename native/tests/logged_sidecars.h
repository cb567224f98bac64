#pragma once
// The real ffmpeg and ffprobe behind a folder of their own whose ffmpeg first
// writes its arguments to a log, one line per run: tests see which runs the
// engine made without giving up real media.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/media_support.h"
#include "tests/test_support.h"

namespace fennlow::test {

class LoggedSidecars {
 public:
  LoggedSidecars() {
    const auto script = dir_ / "ffmpeg";
    write_text(script, "#!/bin/sh\necho \"$*\" >> '" + log().string() + "'\nexec '" +
                           (real_sidecars() / "ffmpeg").string() + "' \"$@\"\n");
    ::chmod(script.c_str(), 0755);
    std::filesystem::create_symlink(real_sidecars() / "ffprobe", dir_ / "ffprobe");
  }
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path log() const { return dir_ / "ffmpeg.log"; }
  // The arguments of every ffmpeg run so far.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(log())) return lines;
    std::istringstream in(read_text(log()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempDir dir_;
};

// Polls `done` every 10 ms for at most `limit`; answers its last value.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace fennlow::test
