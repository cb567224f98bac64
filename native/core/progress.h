#pragma once
// ffmpeg's machine-readable progress: the key=value lines it writes to
// standard output when run with "-progress" "pipe:1".
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fennlow {

struct FfmpegProgress {
  double out_time = 0;  // seconds of output written so far
  double speed = 0;     // multiple of real time
  bool end = false;     // the latest "progress" line said "end"
};

// Folds one line into the accumulator; a "progress" line answers a copy of it.
std::optional<FfmpegProgress> parse_progress(FfmpegProgress& progress, std::string_view line);

// Cuts a stream into lines, keeping only the unfinished line between pieces.
class ProgressLineReader {
 public:
  static constexpr size_t kBufferSize = 8192;
  using LineFn = std::function<void(std::string_view)>;

  // Passes every finished line to `on_line`; false when a line is not UTF-8 text,
  // after which the stream is not read any further.
  bool feed(std::string_view bytes, const LineFn& on_line);
  // The last line, when the stream did not end with a line break.
  bool finish(const LineFn& on_line);

 private:
  bool emit(const LineFn& on_line);

  std::string line_;
  bool overlong_ = false;  // a line longer than the buffer; no key of ours is that long
};

}  // namespace fennlow
