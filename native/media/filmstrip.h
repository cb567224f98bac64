#pragma once
// Filmstrips: a row of small JPEG frames spread evenly over a video (or one
// picture repeated), made once per content, height and count and kept in the
// cache folder's "filmstrips", one folder per strip.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/app_state.h"
#include "core/jobs.h"
#include "ipc/runtime.h"
#include "media/probe.h"

namespace fennlow {

class Call;
struct Reply;

// Frames per strip: 0 counts as 1, at most 120.
uint32_t strip_count(uint32_t count);
// Frame height in pixels, within 24 to 360.
uint32_t strip_height(uint32_t height);

// Strips are named by the way their pictures are chosen: a strip of an earlier generation
// (frames at the container's times, tiles after the last key frame repeating it, key frames
// or the next frame in place of the frame on screen) is another strip, never found in place
// of this one's.
inline constexpr uint32_t kStripGeneration = 3;

// "filmstrips"/hash-height-count-v<generation> (the first generation without "-v1") and its
// frames 000.jpg, 001.jpg, ... in order.
struct StripPaths {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> frames;
};
StripPaths strip_paths(const std::filesystem::path& cache_dir, const std::string& hash, uint32_t height, uint32_t count,
                       uint32_t generation = kStripGeneration);

// Codecs whose every frame is a key frame, so that decoding key frames only saves nothing.
bool is_intra_only_codec(const std::optional<std::string>& codec);

// For most videos one run lists the key frames, then each tile is decoded from the key frame
// before it; one run decoding every frame for short videos, which have fewer key frames than
// frames asked; a run per frame (a seek) for pictures, files without a duration, intra-only
// codecs and media over 30 minutes.
enum class StripMethod { SingleRun, EveryFrame, PerFrame };
StripMethod strip_method(const ProbeRecord& record, uint32_t count);

// Tile i of n shows the frame on screen at media time (i + 0.5) × duration / n (media time
// counts from the first picture): the last frame that starts by then, and past a video's last
// picture (where its sound runs on) that picture. Runs keep the file's own timestamps
// (-copyts), in which media time t is picture_origin + t: the first picture's own time (else
// the file's start time).
double picture_origin(const ProbeRecord& record);
double tile_time(uint32_t index, double duration, uint32_t count);
// Media time where the picture ends: the record's picture end, else its duration.
double picture_end(const ProbeRecord& record);
// A tile's time, or within the last picture for a tile past it: where a run reads up to.
double shown_time(const ProbeRecord& record, uint32_t index, uint32_t count);

// Filters whose output frame k is the frame on screen at `first` + k × `step` seconds of the
// input's own timestamps, the last picture held `hold` seconds past its end; output times
// count from 0.
std::string on_screen_filter(double first, double step, double hold);
std::string per_frame_filter(uint32_t height);
// The every-frame run's filter: output frame i is tile i, at height h.
std::string every_frame_filter(const ProbeRecord& record, uint32_t count, uint32_t height);
// Where a frame run seeks for tile i of n (seconds from the file's start time, where seeks
// count from, three decimals): a second before `from` (media time of the key frame before the
// tile) or, without it, before the tile's shown time.
std::string frame_seek_text(const ProbeRecord& record, uint32_t index, uint32_t count,
                            std::optional<double> from = std::nullopt);

// The frame times in ffmpeg's framecrc listing ("#tb 0: 1/90000", then
// "0, dts, pts, duration, size, crc" a frame), in seconds, in order.
std::vector<double> key_frame_times(std::string_view listing);
// The last of the (ordered) key frames at or before `time` (a millisecond's grace), else the first.
double key_frame_before(const std::vector<double>& keys, double time);

// The single run: every key frame of the picture, two pixels square, listed by framecrc on
// standard output at its media time.
std::vector<std::string> single_run_args(const std::filesystem::path& input, double origin = 0);
std::vector<std::string> every_frame_args(const std::filesystem::path& input, const StripPaths& strip,
                                          const ProbeRecord& record, uint32_t height);
// Tile i by a run of its own: decoded from a second before `from` (media time of the key frame
// before the tile), else from a second before the tile, up to the frame on screen at its time.
std::vector<std::string> frame_run_args(const std::filesystem::path& input, const ProbeRecord& record,
                                        const StripPaths& strip, uint32_t index, uint32_t height,
                                        std::optional<double> from = std::nullopt);

// Copies the last frame that exists to every missing index after it (the tiles after a
// short video's last picture hold it). Stops at the first failed copy.
Status fill_strip_gap(const StripPaths& strip);

// How the strip's frames are answered: their paths in the cache, or the
// pictures themselves as data: URLs, which a page draws without asking for
// each file (a handful of small pictures shown at once, such as cover frames).
enum class StripAnswer { Paths, Pictures };

// The frames of the strip of an admitted page path, made now or found in the
// cache. Two requests for the same strip never write into it at once.
// A set `cancel` (the caller went away) stops the waits for slots and every run.
Result<Json> filmstrip(AppState& state, Runtime& runtime, std::string_view path, uint32_t count, uint32_t height,
                       CancelSignal* cancel = nullptr, StripAnswer answer = StripAnswer::Paths);

// How long the single run over the key frames of `record` may take, the run
// over all its frames, and the per-frame runs of a strip of `count` frames together.
std::chrono::milliseconds single_run_time_limit(const ProbeRecord& record);
std::chrono::milliseconds every_frame_time_limit(const ProbeRecord& record);
std::chrono::milliseconds frame_runs_time_limit(uint32_t count);

// The page command filmstrip {path, count, height}.
Reply filmstrip_command(Call& call);

}  // namespace fennlow
