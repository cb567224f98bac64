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

// One pass writing the whole sequence (over the key frames, or over every
// frame of a short video); false sends the strip to the per-frame runs.
// A cancel or the time limit ends the strip instead.
Result<bool> make_in_one_run(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                             const StripPaths& strip, CancelSignal* cancel) {
  const auto slot = acquire_media_slot(cancel);
  if (!slot) return AppError::cancelled();
  auto ran = run_sidecar("ffmpeg", args, RunWatch{cancel, limit});
  if (!ran.ok()) {
    if (ran.error().kind == ErrorKind::Cancelled || ran.error() == time_limit_error(limit)) return ran.error();
    return false;
  }
  std::error_code ec;
  if (!fs::exists(strip.frames.front(), ec)) return false;
  return fill_strip_gap(strip).ok();
}

// Every frame by a run of its own; all runs complete, and the first failure in
// index order is the answer.
Status make_frame_by_frame(Runtime& runtime, const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                           uint32_t height, CancelSignal* cancel) {
  using Clock = std::chrono::steady_clock;
  const size_t n = strip.frames.size();
  struct Work {
    std::vector<std::vector<std::string>> args;
    std::atomic<size_t> next{0};
    std::vector<std::optional<Status>> results;
    CancelSignal* cancel = nullptr;
    std::chrono::milliseconds limit{0};
    Clock::time_point deadline;
  };
  auto work = std::make_shared<Work>();
  for (uint32_t i = 0; i < n; ++i) work->args.push_back(frame_run_args(input, record, strip, i, height));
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

}  // namespace

uint32_t strip_count(uint32_t count) { return std::clamp<uint32_t>(count, 1, 120); }

uint32_t strip_height(uint32_t height) { return std::clamp<uint32_t>(height, 24, 360); }

StripPaths strip_paths(const fs::path& cache_dir, const std::string& hash, uint32_t height, uint32_t count) {
  StripPaths strip;
  strip.folder = cache_dir / "filmstrips" / (hash + "-" + std::to_string(height) + "-" + std::to_string(count));
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03u.jpg", i);
    strip.frames.push_back(strip.folder / name);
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

std::string single_run_filter(double duration, uint32_t count, uint32_t height) {
  const double rate = count / std::max(duration, 0.001);
  return "fps=" + decimals(rate, 6) + ":start_time=0:round=down,scale=-2:" + std::to_string(height) +
         ":flags=fast_bilinear";
}

std::string per_frame_filter(uint32_t height) { return "scale=-2:" + std::to_string(height) + ":flags=bilinear"; }

std::string every_frame_filter(double duration, uint32_t count, uint32_t height) {
  // selected_n counts the frames taken so far: the next is the first frame at
  // or after the middle of its share of the duration.
  const double share = std::max(duration, 0.0) / std::max<uint32_t>(count, 1);
  return "select='gte(t,(selected_n+0.5)*" + decimals(share, 6) + ")'," + per_frame_filter(height);
}

std::string frame_seek_text(uint32_t index, double duration, uint32_t count) {
  return decimals((index + 0.5) * duration / count, 3);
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

std::vector<std::string> single_run_args(const fs::path& input, const StripPaths& strip, double duration,
                                         uint32_t height) {
  const auto count = static_cast<uint32_t>(strip.frames.size());
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto", "-skip_frame", "nokey"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  args.insert(args.end(), {"-an", "-vf", single_run_filter(duration, count, height), "-frames:v", std::to_string(count),
                           "-q:v", "5", "-start_number", "0", picture_sequence_output(strip.folder, "%03d.jpg")});
  return args;
}

std::vector<std::string> every_frame_args(const fs::path& input, const StripPaths& strip, double duration,
                                          uint32_t height) {
  const auto count = static_cast<uint32_t>(strip.frames.size());
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  // Frames keep their own times: a constant rate would repeat them to fill the gaps.
  args.insert(args.end(), {"-an", "-vf", every_frame_filter(duration, count, height), "-fps_mode", "vfr", "-frames:v",
                           std::to_string(count), "-q:v", "5", "-start_number", "0",
                           picture_sequence_output(strip.folder, "%03d.jpg")});
  return args;
}

std::vector<std::string> frame_run_args(const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                                        uint32_t index, uint32_t height) {
  std::vector<std::string> args{"-v", "error", "-y"};
  // Pictures and files without a duration have only their first picture to give.
  if (record.kind != "image" && record.duration > 0) {
    args.push_back("-ss");
    args.push_back(frame_seek_text(index, record.duration, static_cast<uint32_t>(strip.frames.size())));
  }
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  args.insert(args.end(), {"-frames:v", "1", "-vf", per_frame_filter(height), "-q:v", "5"});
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

  FEN_TRY(handed, file_input(input));
  bool one_run = false;
  const StripMethod method = strip_method(record, n);
  if (method != StripMethod::PerFrame) {
    auto made = method == StripMethod::EveryFrame
                    ? make_in_one_run(every_frame_args(handed.name, strip, record.duration, h),
                                      every_frame_time_limit(record), strip, cancel)
                    : make_in_one_run(single_run_args(handed.name, strip, record.duration, h),
                                      single_run_time_limit(record), strip, cancel);
    if (!made.ok()) {
      fs::remove_all(strip.folder, ec);
      return made.error();
    }
    one_run = made.value();
  }
  if (!one_run) {
    const Status each = make_frame_by_frame(runtime, handed.name, record, strip, h, cancel);
    if (!each.ok()) {
      fs::remove_all(strip.folder, ec);
      return each.error();
    }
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
