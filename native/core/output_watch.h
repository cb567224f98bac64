#pragma once
// Stops an ffmpeg run before it fills the disk or runs on without end: when
// its output grows far past the size expected of it, when the disk it writes
// to is nearly full, or when the output's time runs far past the longest its
// inputs can make. What is expected comes from what this side reads of the
// inputs itself, never from a length or size the page gives. The one ffmpeg
// runner looks at the size and the disk every few hundredths of a second
// and at the time with every progress sample.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "core/output_shape.h"
#include "core/progress.h"

namespace fennlow {

// How far an output may grow before its run is stopped: four times what was
// expected plus 1 GiB; and the free space a run always leaves on the disk.
inline constexpr uint64_t kOutputSlackBytes = 1ull << 30;
inline constexpr uint64_t kDiskMarginBytes = 256ull << 20;

// How long an output may last when something among its inputs has no length
// of its own (a picture held, a generated source): an hour.
inline constexpr double kUnknownLengthCeiling = 3600;
// The largest slow-down the converter asks for (a quarter of the speed), and
// the one an export's clips may have (a tenth).
inline constexpr double kConvertSlowestSpeed = 4;
inline constexpr double kExportSlowestSpeed = 10;

// Where the streams of one kind lie in a file, in seconds from its start:
// the earliest start and the latest end among them.
struct StreamSpan {
  double start = 0, end = 0;
};

// What the native side reads of an input with ffprobe: its length (none for a
// picture or a file that is not media), and for its pictures and sound the
// largest frame and rate, the channels and samples a second, and where they
// lie (none for a kind it does not hold, or cannot tell; a cover lasts no time
// and is not among its pictures).
struct InputFacts {
  std::optional<double> length;
  uint64_t pixels = 0;
  double frame_rate = 0;
  uint64_t channels = 0;
  double sample_rate = 0;
  std::optional<StreamSpan> picture, sound;
};
// Facts of a regular file; empty facts for anything else or when ffprobe
// cannot read it. A stream's end is its header's; with `read_ends`, a stream
// whose header states none (Matroska's) ends where its last packets do, at
// the cost of a read of them.
InputFacts probe_input_facts(const std::filesystem::path& file, bool read_ends = false);

// What an output may become, from its inputs' facts and bytes alone.
struct OutputBounds {
  // The bytes the regular files among the inputs hold, each file counted once.
  uint64_t input_bytes = 0;
  // A high-quality encoding (a quarter byte a pixel, sound as 32-bit
  // samples) of everything the inputs last, at their own frame size and rate.
  uint64_t media_bytes = 0;
  // The longest the output can last: every input's length (each use
  // counted) times the largest slow-down, and at least the ceiling when an
  // input has no length or `floor` asks for more.
  double seconds = 0;
  // What the inputs last (each use counted), and whether one has no length.
  double lasting = 0;
  bool unknown_length = false;
  // The largest frame, frame rate, channels and sample rate among the inputs.
  InputFacts most;
  // What the job asks to make, uncompressed (see bytes_made_by); none
  // when its frame count has no bound.
  std::optional<uint64_t> made_bytes;
};
// `inputs` as the job reads them (a file used twice listed twice; its bytes
// and media_bytes count it once).
OutputBounds output_bounds(const std::vector<std::filesystem::path>& inputs, double slowest, double floor = 0);
// The same from facts already read (one per use) and the inputs' bytes.
OutputBounds output_bounds_of(const std::vector<InputFacts>& facts, uint64_t input_bytes, double slowest,
                              double floor = 0);

// What a job asks to make, with nothing compressed: its frames (the output's
// "-t" or "-frames", else what its inputs last, times `slowest` when a filter
// may stretch time) at the largest frame and heaviest pixel format that it
// names or its inputs have, and its sound as 64-bit samples at the most
// channels and rate named or read. None when the frame count has no bound:
// an input that loops, or one without a length, and no "-t" or "-frames".
std::optional<uint64_t> bytes_made_by(const OutputShape& job, const OutputBounds& inputs, double slowest);

// The size cap of an output: four times what is expected of it plus the
// slack, and never less than a quarter more than its made_bytes plus the slack,
// so that whatever the job is asked for is made in full. What is expected is
// the most of its inputs' bytes and media_bytes; the page's estimate (a coarse
// formula of the settings) may lower that, never below the inputs' bytes (a
// noisy or high-bitrate source legitimately encodes to far more), and never raise it.
uint64_t output_size_cap(std::optional<double> estimate, const OutputBounds& bounds);
// The bytes the regular files among `inputs` hold, each file counted once.
uint64_t input_bytes(const std::vector<std::filesystem::path>& inputs);
// The output time past which a run is stopped: a quarter more than the
// longest it may make, and half a minute. That is the longest its inputs
// make, or what the job itself asks for where that is longer (a picture held
// for two hours): its "-t", which ffmpeg holds every stream to, or its frame
// count at its rate.
double output_time_limit(const OutputBounds& bounds, const OutputShape& job = {});
// Tests use smaller limits than the ones above.
void set_output_limits(uint64_t slack_bytes, uint64_t disk_margin_bytes);

// How often the runner looks at a watched output's size and disk.
inline constexpr std::chrono::milliseconds kOutputLookInterval{20};

class OutputWatch {
 public:
  // `path` is the file being written, or the folder that receives a run's
  // pictures (the bytes of its files summed). `side` holds the folders where
  // the run writes files of its own besides its output (a job's intermediate
  // files, a first pass's log): what their files grow by from the watch's
  // first look counts with the output against the cap. `longest` is the
  // output time past which the run stops (none: not watched).
  OutputWatch(std::filesystem::path path, bool folder, std::optional<uint64_t> cap,
              std::optional<double> longest = std::nullopt, std::vector<std::filesystem::path> side = {})
      : path_(std::move(path)), folder_(folder), cap_(cap), longest_(longest), side_(std::move(side)) {}

  // The error to end the run with, once it must stop: ffmpeg "the disk is
  // nearly full" or "the file grew far beyond its expected size".
  std::optional<AppError> check();
  // As check(), and with the sample's output time: ffmpeg "the output ran far
  // longer than its files allow".
  std::optional<AppError> check(const FfmpegProgress& sample);
  // The size once more when the run has ended, its folders summed afresh: a
  // run that finished between two looks is judged as one that was caught.
  std::optional<AppError> check_at_end();
  const std::optional<AppError>& stopped() const { return stopped_; }

 private:
  // The bytes of the folders watched, summed again only after a pause ten
  // times as long as the last sum took, so a folder of many pictures costs a
  // tenth of the time at most.
  uint64_t folder_bytes();

  std::filesystem::path path_;
  bool folder_;
  std::optional<uint64_t> cap_;
  std::optional<double> longest_;
  std::vector<std::filesystem::path> side_;
  std::optional<uint64_t> side_before_;
  uint64_t folders_ = 0;
  std::chrono::steady_clock::time_point next_sum_{};
  std::optional<AppError> stopped_;
};

}  // namespace fennlow
