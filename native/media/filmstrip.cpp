#include "media/filmstrip.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/base64.h"
#include "base/numbers.h"
#include "core/file_io.h"
#include "ipc/dispatcher.h"
#include "media/proxy.h"
#include "media/sidecar.h"
#include "media/slots.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// Runs a frame at a time at most this many at once, each with its own media slot.
constexpr size_t kFrameRunsInFlight = 4;

// One request at a time per strip folder: a second request for the same strip
// waits and then finds it made, instead of writing into it at the same time
// or removing the first one's frames when it fails.
class StripLocks {
 public:
  void lock(const std::string& folder) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return held_.count(folder) == 0; });
    held_.insert(folder);
  }
  void unlock(const std::string& folder) {
    {
      std::lock_guard lock(m_);
      held_.erase(folder);
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;  // "strip lock"
  std::condition_variable cv_;
  std::unordered_set<std::string> held_;
};

StripLocks& strip_locks() {
  static StripLocks* locks = new StripLocks;  // lives as long as the process
  return *locks;
}

class StripHold {
 public:
  explicit StripHold(std::string folder) : folder_(std::move(folder)) { strip_locks().lock(folder_); }
  ~StripHold() { strip_locks().unlock(folder_); }
  StripHold(const StripHold&) = delete;
  StripHold& operator=(const StripHold&) = delete;

 private:
  std::string folder_;
};

bool is_complete(const StripPaths& strip) {
  std::error_code ec;
  return std::all_of(strip.frames.begin(), strip.frames.end(),
                     [&](const fs::path& frame) { return fs::exists(frame, ec); });
}

// Read while the strip is held, so that no other request removes a frame meanwhile.
Result<Json> frames_json(const StripPaths& strip, StripAnswer answer) {
  // Far above a frame of at most 360 pixels high.
  constexpr uint64_t kPictureLimit = 16 * 1024 * 1024;
  Json out = Json::array();
  for (const auto& frame : strip.frames) {
    if (answer == StripAnswer::Paths) {
      out.push_back(path_text(frame));
      continue;
    }
    FEN_TRY(bytes, read_file(frame, kPictureLimit));
    out.push_back("data:image/jpeg;base64," + base64_encode(bytes));
  }
  return out;
}

std::string decimals(double v, int places) { return fixed_decimal(v, places); }

// One pass writing the whole sequence (over the key frames, or over every frame of a short
// video), answering its standard output; nothing when it failed, which sends the strip to the
// per-frame runs. A cancel or the time limit ends the strip instead.
Result<std::optional<std::string>> run_one_pass(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                                                CancelSignal* cancel) {
  const auto slot = acquire_media_slot(cancel);
  if (!slot) return AppError::cancelled();
  auto ran = run_sidecar("ffmpeg", args, RunWatch{cancel, limit});
  if (!ran.ok()) {
    if (ran.error().kind == ErrorKind::Cancelled || ran.error() == time_limit_error(limit)) return ran.error();
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(ran.value()));
}

std::vector<uint32_t> every_index(size_t n) {
  std::vector<uint32_t> all(n);
  for (uint32_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

// The frames of `indices` by a run of their own each; all runs complete, and the first failure
// in index order is the answer.
Status make_frame_by_frame(Runtime& runtime, const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                           const std::vector<uint32_t>& indices, uint32_t height, CancelSignal* cancel,
                           const std::vector<double>& keys = {}) {
  using Clock = std::chrono::steady_clock;
  const size_t n = indices.size();
  if (n == 0) return ok_status();
  struct Work {
    std::vector<std::vector<std::string>> args;
    std::atomic<size_t> next{0};
    std::vector<std::optional<Status>> results;
    CancelSignal* cancel = nullptr;
    std::chrono::milliseconds limit{0};
    Clock::time_point deadline;
  };
  auto work = std::make_shared<Work>();
  const auto n_tiles = static_cast<uint32_t>(strip.frames.size());
  for (uint32_t i : indices) {
    std::optional<double> from;
    if (!keys.empty()) from = key_frame_before(keys, shown_time(record, i, n_tiles));
    work->args.push_back(frame_run_args(input, record, strip, i, height, from));
  }
  work->results.resize(n);
  // The runs share one limit for the whole strip.
  work->cancel = cancel;
  work->limit = frame_runs_time_limit(static_cast<uint32_t>(n));
  work->deadline = Clock::now() + work->limit;

  std::vector<std::future<void>> workers;
  for (size_t w = 0; w < std::min(n, kFrameRunsInFlight); ++w) {
    auto finished = std::make_shared<std::promise<void>>();
    workers.push_back(finished->get_future());
    runtime.spawn_blocking([work, finished] {
      for (size_t i; (i = work->next++) < work->args.size();) {
        const auto slot = acquire_media_slot(work->cancel);
        if (!slot) {
          work->results[i] = AppError::cancelled();
          continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(work->deadline - Clock::now());
        if (left.count() <= 0) {
          work->results[i] = time_limit_error(work->limit);
          continue;
        }
        auto ran = run_sidecar("ffmpeg", work->args[i], RunWatch{work->cancel, left});
        if (!ran.ok() && ran.error() == time_limit_error(left)) ran = time_limit_error(work->limit);
        work->results[i] = ran.ok() ? ok_status() : Status(ran.error());
      }
      finished->set_value();
    });
  }
  for (auto& w : workers) {
    try {
      w.get();
    } catch (const std::future_error&) {
      // a worker that never ran leaves its frames without a result
    }
  }
  for (const auto& result : work->results) {
    if (!result) return AppError::io("interrupted");
    if (!result->ok()) return result->error();
  }
  return ok_status();
}

// The strip's frames by the file's method. Each tile is the frame on screen at its time: read
// from the key frame before it where the single run listed the key frames, else by seeking.
Status make_strip(Runtime& runtime, const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                  uint32_t height, CancelSignal* cancel) {
  const auto n = static_cast<uint32_t>(strip.frames.size());
  const double origin = picture_origin(record);
  std::vector<uint32_t> by_frame = every_index(n);
  std::error_code ec;
  switch (strip_method(record, n)) {
    case StripMethod::EveryFrame: {
      FEN_TRY(out,
              run_one_pass(every_frame_args(input, strip, record, height), every_frame_time_limit(record), cancel));
      if (!out) break;
      // Any the pass left out, by seeking.
      by_frame.clear();
      for (uint32_t i = 0; i < n; ++i) {
        if (!fs::exists(strip.frames[i], ec)) by_frame.push_back(i);
      }
      break;
    }
    case StripMethod::SingleRun: {
      FEN_TRY(out, run_one_pass(single_run_args(input, origin), single_run_time_limit(record), cancel));
      const std::vector<double> keys = out ? key_frame_times(*out) : std::vector<double>{};
      if (keys.empty()) break;
      return make_frame_by_frame(runtime, input, record, strip, by_frame, height, cancel, keys);
    }
    case StripMethod::PerFrame: break;
  }
  FEN_CHECK(make_frame_by_frame(runtime, input, record, strip, by_frame, height, cancel));
  // A run that gave no picture (a seek past a last picture the file does not time): the tiles
  // there hold the last one made.
  return fill_strip_gap(strip);
}

}  // namespace

uint32_t strip_count(uint32_t count) { return std::clamp<uint32_t>(count, 1, 120); }

uint32_t strip_height(uint32_t height) { return std::clamp<uint32_t>(height, 24, 360); }

StripPaths strip_paths(const fs::path& cache_dir, const std::string& hash, uint32_t height, uint32_t count,
                       uint32_t generation) {
  StripPaths strip;
  std::string name = hash + "-" + std::to_string(height) + "-" + std::to_string(count);
  if (generation > 1) name += "-v" + std::to_string(generation);
  strip.folder = cache_dir / "filmstrips" / name;
  for (uint32_t i = 0; i < count; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "%03u.jpg", i);
    strip.frames.push_back(strip.folder / file);
  }
  return strip;
}

bool is_intra_only_codec(const std::optional<std::string>& codec) {
  if (!codec) return false;
  for (const char* c : {"png", "ffv1", "cfhd", "v210", "dnxhd", "mjpeg", "qtrle", "prores", "rawvideo"}) {
    if (*codec == c) return true;
  }
  return false;
}

StripMethod strip_method(const ProbeRecord& record, uint32_t count) {
  const bool single =
      record.kind != "image" && record.duration > 0 && record.duration <= 1800 && !is_intra_only_codec(record.codec);
  if (!single) return StripMethod::PerFrame;
  // Cameras and encoders put a key frame every 2 s or further apart: a video
  // shorter than two seconds a frame has fewer key frames than frames asked,
  // and the key-frame pass would space out too few of them (a clip of one key
  // frame gives none). Decoding all of it costs one pass, within a budget of
  // pixels (20 s of 1080p60, 5 s of 2160p60) past which the key frames are cheaper.
  constexpr double kKeyFrameSpacing = 2;
  constexpr double kEveryFramePixels = 2.5e9;
  const double fps = record.fps && record.fps->den > 0 ? double(record.fps->num) / record.fps->den : 30.0;
  const double pixels = double(record.width.value_or(1920)) * record.height.value_or(1080);
  const bool short_video = record.kind == "video" && record.duration < kKeyFrameSpacing * strip_count(count) &&
                           record.duration * fps * pixels <= kEveryFramePixels;
  return short_video ? StripMethod::EveryFrame : StripMethod::SingleRun;
}

double picture_origin(const ProbeRecord& record) {
  if (record.video_start) return *record.video_start;
  return record.start_time.value_or(0);
}

double tile_time(uint32_t index, double duration, uint32_t count) {
  return (index + 0.5) * std::max(duration, 0.0) / std::max<uint32_t>(count, 1);
}

double picture_end(const ProbeRecord& record) {
  return std::clamp(record.picture_end.value_or(record.duration), 0.0, std::max(record.duration, 0.0));
}

double shown_time(const ProbeRecord& record, uint32_t index, uint32_t count) {
  const double frame = record.fps && record.fps->num > 0 ? double(record.fps->den) / record.fps->num : 0.04;
  return std::max(0.0, std::min(tile_time(index, record.duration, count), picture_end(record) - frame / 2));
}

std::string on_screen_filter(double first, double step, double hold) {
  // The rate filter puts a frame at t into output frame floor(t / step), on a grid of whole
  // output frames from 0, and gives each output frame the last frame put at or before it.
  // Moved by a step less `first` (and a millisecond), output frame k is the last frame that
  // starts by `first` + k × step: the one on screen then. Output times count from 0, so no
  // frame is lost for lying before the file's 0 (an MPEG-TS whose clock wrapped is read from
  // below 0). The last picture is held past its end, as the viewer holds it.
  return "tpad=stop_mode=clone:stop_duration=" + decimals(std::max(hold, 0.0), 3) + ",setpts=PTS+(" +
         decimals(step - 0.001 - first, 6) + ")/TB,fps=" + decimals(1 / step, 6) + ":start_time=0:round=down";
}

std::string per_frame_filter(uint32_t height) { return "scale=-2:" + std::to_string(height) + ":flags=bilinear"; }

std::string every_frame_filter(const ProbeRecord& record, uint32_t count, uint32_t height) {
  const double share = std::max(record.duration, 0.001) / std::max<uint32_t>(count, 1);
  return on_screen_filter(picture_origin(record) + share / 2, share, record.duration - picture_end(record) + share) +
         "," + per_frame_filter(height);
}

std::string frame_seek_text(const ProbeRecord& record, uint32_t index, uint32_t count, std::optional<double> from) {
  // A second before the key frame: a seek in a file without an index (MPEG-TS) lands near its
  // mark and decodes from the next key frame. Without one, a second before the tile: a frame
  // run drops what lies before its seek, and the frame on screen may start before the tile.
  const double at = from ? *from : shown_time(record, index, count);
  return decimals(std::max(0.0, first_picture(record) + at - 1), 3);
}

std::vector<double> key_frame_times(std::string_view listing) {
  // "#tb 0: 1/90000", then a line a frame: "0, dts, pts, duration, size, crc".
  std::optional<double> base;
  std::vector<double> times;
  size_t at = 0;
  while (at < listing.size()) {
    size_t end = listing.find('\n', at);
    if (end == std::string_view::npos) end = listing.size();
    const std::string_view line = listing.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("#tb 0:")) {
      std::string_view rate = line.substr(6);
      while (!rate.empty() && rate.front() == ' ') rate.remove_prefix(1);
      const size_t slash = rate.find('/');
      if (slash == std::string_view::npos) continue;
      const auto num = parse_decimal(rate.substr(0, slash));
      const auto den = parse_decimal(rate.substr(slash + 1));
      if (num && den && *num > 0 && *den > 0) base = *num / *den;
      continue;
    }
    if (!base || !line.starts_with("0,")) continue;
    const size_t first = line.find(',');
    const size_t second = line.find(',', first + 1);
    const size_t third = second == std::string_view::npos ? second : line.find(',', second + 1);
    if (third == std::string_view::npos) continue;
    std::string_view pts = line.substr(second + 1, third - second - 1);
    while (!pts.empty() && pts.front() == ' ') pts.remove_prefix(1);
    const auto value = parse_decimal(pts);
    if (!value) continue;
    times.push_back(*value * *base);
  }
  std::sort(times.begin(), times.end());
  return times;
}

double key_frame_before(const std::vector<double>& keys, double time) {
  if (keys.empty()) return 0;
  // A millisecond of grace: a tile at the key frame's own time shows it.
  auto after = std::upper_bound(keys.begin(), keys.end(), time + 0.001);
  return after == keys.begin() ? keys.front() : *std::prev(after);
}

std::chrono::milliseconds single_run_time_limit(const ProbeRecord& record) {
  // Key frames only: a tenth of the duration is ample.
  return media_time_limit(record.duration, 10);
}

std::chrono::milliseconds every_frame_time_limit(const ProbeRecord& record) {
  // Every frame decoded, at no less than real time.
  return media_time_limit(record.duration);
}

std::chrono::milliseconds frame_runs_time_limit(uint32_t count) {
  // One seek and one picture per frame.
  return media_time_limit(2.0 * count);
}

std::vector<std::string> single_run_args(const fs::path& input, double origin) {
  // The file's own timestamps, moved to media time (from the first picture) before they are
  // written, so that none lies before 0 (where frames would be dropped).
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto", "-skip_frame", "nokey", "-copyts"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  // Every key frame's time, in the file's own time base, on standard output.
  args.insert(args.end(), {"-map", "0:V:0", "-an", "-vf", "setpts=PTS-(" + decimals(origin, 6) + ")/TB,scale=2:2",
                           "-enc_time_base", "-1", "-f", "framecrc", "pipe:1"});
  return args;
}

std::vector<std::string> every_frame_args(const fs::path& input, const StripPaths& strip, const ProbeRecord& record,
                                          uint32_t height) {
  const auto count = static_cast<uint32_t>(strip.frames.size());
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto", "-copyts"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  // The filter's frames as they come: the muxer neither repeats nor drops one.
  args.insert(args.end(), {"-an", "-vf", every_frame_filter(record, count, height), "-fps_mode", "passthrough",
                           "-frames:v", std::to_string(count), "-q:v", "5", "-start_number", "0",
                           picture_sequence_output(strip.folder, "%03d.jpg")});
  return args;
}

std::vector<std::string> frame_run_args(const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                                        uint32_t index, uint32_t height, std::optional<double> from) {
  std::vector<std::string> args{"-v", "error", "-y"};
  const auto count = static_cast<uint32_t>(strip.frames.size());
  std::string filter = per_frame_filter(height);
  // Pictures and files without a duration have only their first picture to give. A seek counts
  // from the file's start time; the tile's frame is picked by its own time in the file's
  // timestamps (-copyts), where media time t is picture_origin + t.
  if (record.kind != "image" && record.duration > 0) {
    args.insert(args.end(), {"-ss", frame_seek_text(record, index, count, from), "-copyts"});
    // Past the last picture, a time within it: the run ends there instead of holding it that far.
    filter = on_screen_filter(picture_origin(record) + shown_time(record, index, count), 1, 1) + "," + filter;
  }
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  args.insert(args.end(), {"-frames:v", "1", "-vf", filter, "-q:v", "5"});
  for (auto& a : single_picture_output(strip.frames[index])) args.push_back(std::move(a));
  return args;
}

Status fill_strip_gap(const StripPaths& strip) {
  std::error_code ec;
  size_t have = strip.frames.size();
  while (have > 0 && !fs::exists(strip.frames[have - 1], ec)) --have;
  if (have == 0) return ok_status();
  for (size_t i = have; i < strip.frames.size(); ++i) {
    fs::copy_file(strip.frames[have - 1], strip.frames[i], fs::copy_options::overwrite_existing, ec);
    if (ec) return io_error_value(ec);
  }
  return ok_status();
}

Result<Json> filmstrip(AppState& state, Runtime& runtime, std::string_view path, uint32_t count, uint32_t height,
                       CancelSignal* cancel, StripAnswer answer) {
  FEN_TRY(input, state.scope.check_read_path(path));
  FEN_TRY(print, file_fingerprint(input));
  const uint32_t n = strip_count(count);
  const uint32_t h = strip_height(height);
  StripPaths strip = strip_paths(state.cache_dir, print.hash, h, n);
  std::optional<StripHold> hold(std::in_place, strip.folder.string());
  if (is_complete(strip)) return frames_json(strip, answer);

  FEN_TRY(record, probe_for_proxy(state, runtime, path, cancel));
  if (record.hash != print.hash) {
    // The file changed since it was fingerprinted: the strip is the probed content's.
    hold.reset();
    strip = strip_paths(state.cache_dir, record.hash, h, n);
    hold.emplace(strip.folder.string());
    if (is_complete(strip)) return frames_json(strip, answer);
  }
  std::error_code ec;
  fs::create_directories(strip.folder, ec);
  if (ec) return io_error_value(ec);

  // A strip of an earlier generation took its pictures at other times: it is never shown again.
  for (uint32_t g = 1; g < kStripGeneration; ++g) {
    fs::remove_all(strip_paths(state.cache_dir, record.hash, h, n, g).folder, ec);
  }

  FEN_TRY(handed, file_input(input));
  const Status made = make_strip(runtime, handed.name, record, strip, h, cancel);
  if (!made.ok()) {
    fs::remove_all(strip.folder, ec);
    return made.error();
  }
  if (!is_complete(strip)) {
    fs::remove_all(strip.folder, ec);
    return AppError::ffmpeg("no frames came out");
  }
  return frames_json(strip, answer);
}

Reply filmstrip_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const auto u32 = [&](const char* key) {
    const uint64_t v = call.args.count(key);
    if (v > std::numeric_limits<uint32_t>::max()) {
      call.args.fail(key, "invalid value: integer `" + std::to_string(v) + "`, expected u32");
    }
    return static_cast<uint32_t>(v);
  };
  const std::string path = call.args.text("path");
  const uint32_t count = u32("count");
  const uint32_t height = u32("height");
  const auto answer = call.args.opt_flag("pictures").value_or(false) ? StripAnswer::Pictures : StripAnswer::Paths;
  return Reply::from(filmstrip(state, call.runtime(), path, count, height, &call.caller_gone(), answer));
}

}  // namespace fennlow
