#pragma once
// The export job as the page hands it over: one complete ffmpeg argument list
// with what the native side writes for it (the graph, LUT side files).
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace fennlow {

inline constexpr size_t kMaxJobArgs = 4000;
inline constexpr size_t kMaxFilterScriptBytes = 64 * 1024 * 1024;
inline constexpr size_t kMaxJobFileBytes = 48 * 1024 * 1024;

// A side file the graph reads, written into the export's scratch folder:
// exactly one of `text` and `copy_from` is meant to be present.
struct JobFile {
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> copy_from;
};

struct FfmpegJob {
  std::vector<std::string> args;  // without the program; the last is `output`
  double duration = 0;            // seconds of timeline, for progress only
  std::string output;
  std::optional<std::string> filter_script;
  std::optional<std::vector<JobFile>> files;
  bool sequence = false;  // numbered still pictures
  // The page's expected size in bytes; a run far beyond it is stopped.
  std::optional<double> estimate;
};

// The job from its JSON record (unknown keys ignored); none with `why` set to
// the argument error's text when a key is missing or of the wrong type.
std::optional<FfmpegJob> parse_ffmpeg_job(const Json& record, std::string& why);

}  // namespace fennlow
