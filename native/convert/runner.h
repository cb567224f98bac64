#pragma once
// One run of a conversion job the queue started: a private temporary folder
// with the job's working files, the steps one after another as ffmpeg
// processes (progress into the queue, the loudness measurement handed to later
// steps), the software steps when a step fails, a stop at once on pause or
// cancel, and the finished output moved to its final name, never over a file
// that appeared there meanwhile.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "convert/queue.h"

namespace fennlow {

class Host;
struct AppState;

// What a run needs of the program.
struct ConvertRunContext {
  std::shared_ptr<ConvertQueue> queue;
  AppState* state = nullptr;
  Host* host = nullptr;
};

// Runs the job to its end and answers how it ended.
ConvertQueue::Outcome run_convert_job(const ConvertRunContext& ctx, const StartedRun& run);

// run_convert_job, then the job's final state into the queue, its last
// snapshot, the "finished" notification when the queue went quiet, and the
// start of the next jobs.
void finish_convert_job(const ConvertRunContext& ctx, const StartedRun& run);

// The text "{loudnorm}" stands for, from a measuring run's error output:
// "measured_I=…:measured_TP=…:measured_LRA=…:measured_thresh=…:offset=…",
// each with two decimals, whatever the locale. None when it has no report.
std::optional<std::string> parse_loudnorm_measurement(std::string_view error_output);

// A member that is a text holding a finite decimal number.
std::optional<double> finite_json_number(const Json& object, const char* key);

// How much of ffmpeg's error output a step keeps: enough for a loudness
// report, else enough for a reason.
inline constexpr size_t kConvertTailBytes = 4096;
inline constexpr size_t kLoudnessTailBytes = 4 * 1024 * 1024;

}  // namespace fennlow
