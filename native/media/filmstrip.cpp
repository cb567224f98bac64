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
#include "base/random.h"
#include "core/file_io.h"
#include "core/held_file.h"
#include "ipc/dispatcher.h"
#include "media/probe_cache.h"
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
                           std::optional<double> from = std::nullopt) {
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
  for (uint32_t i : indices) work->args.push_back(frame_run_args(input, record, strip, i, height, from));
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

// The strip's frames by the file's method; what a single pass leaves out or can only give as
// an earlier key frame is taken frame by frame at its own time.
Status make_strip(Runtime& runtime, const fs::path& input, const ProbeRecord& record, const StripPaths& strip,
                  uint32_t height, CancelSignal* cancel) {
  const auto n = static_cast<uint32_t>(strip.frames.size());
  const double origin = picture_origin(record);
  std::vector<uint32_t> by_frame = every_index(n);
  std::error_code ec;
  switch (strip_method(record, n)) {
    case StripMethod::EveryFrame: {
      FEN_TRY(out, run_one_pass(every_frame_args(input, strip, record.duration, height, origin),
                                every_frame_time_limit(record), cancel));
      // Tiles after the last picture hold it.
      if (out && fs::exists(strip.frames.front(), ec) && fill_strip_gap(strip).ok()) by_frame.clear();
      break;
    }
    case StripMethod::SingleRun: {
      FEN_TRY(out, run_one_pass(single_run_args(input, strip, record.duration, height, origin),
                                single_run_time_limit(record), cancel));
      if (!out || !fs::exists(strip.frames.front(), ec)) break;
      // Past the last key frame the pass can only repeat it: those tiles are decoded from it.
      const auto last = last_key_frame(*out);
      const std::vector<uint32_t> past =
          last ? tiles_past(record.duration, n, *last - origin) : std::vector<uint32_t>{};
      for (uint32_t i : past) fs::remove(strip.frames[i], ec);
      if (!past.empty()) {
        FEN_CHECK(make_frame_by_frame(runtime, input, record, strip, past, height, cancel, *last - origin));
      }
      by_frame.clear();
      // Any the pass left out, by seeking.
      for (uint32_t i = 0; i < n; ++i) {
        if (!fs::exists(strip.frames[i], ec) && std::find(past.begin(), past.end(), i) == past.end()) {
          by_frame.push_back(i);
        }
      }
      break;
    }
    case StripMethod::PerFrame: break;
  }
  FEN_CHECK(make_frame_by_frame(runtime, input, record, strip, by_frame, height, cancel));
  // A seek past the last picture gives none: the tiles there hold it.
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

std::string single_run_filter(double duration, uint32_t count, uint32_t height, double origin) {
  const double share = std::max(duration, 0.001) / std::max<uint32_t>(count, 1);
  // The rate filter puts a frame at t into output frame floor(t / share), on a grid of whole
  // output frames from 0 (its start time is rounded to that grid too). Moved to count from half
  // a share before the first picture, output frame i is the last key frame at or before tile
  // i's time (within a millisecond).
  return "[0:V:0]split[t][k];[t]setpts=PTS+(" + decimals(share / 2 - 0.001 - origin, 6) +
         ")/TB,fps=" + decimals(1 / share, 6) + ":start_time=0:round=down,scale=-2:" + std::to_string(height) +
         ":flags=fast_bilinear[s];[k]scale=2:2[f]";
}

std::string per_frame_filter(uint32_t height) { return "scale=-2:" + std::to_string(height) + ":flags=bilinear"; }

std::string every_frame_filter(double duration, uint32_t count, uint32_t height, double origin) {
  // selected_n counts the frames taken so far: the next is the first frame at or after the
  // middle of its share of the duration, counted from the first picture.
  const double share = std::max(duration, 0.0) / std::max<uint32_t>(count, 1);
  return "select='gte(t," + decimals(origin, 6) + "+(selected_n+0.5)*" + decimals(share, 6) + ")'," +
         per_frame_filter(height);
}

std::string frame_seek_text(uint32_t index, double duration, uint32_t count, double lead) {
  return decimals(lead + tile_time(index, duration, count), 3);
}

std::optional<double> last_key_frame(std::string_view listing) {
  // "#tb 0: 1/90000", then a line a frame: "0, dts, pts, duration, size, crc".
  std::optional<double> base;
  std::optional<double> last;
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
    const double time = *value * *base;
    if (!last || time > *last) last = time;
  }
  return last;
}

std::vector<uint32_t> tiles_past(double duration, uint32_t count, double last_key) {
  std::vector<uint32_t> past;
  // A millisecond of grace: a tile at the key frame's own time shows it.
  for (uint32_t i = 0; i < count; ++i) {
    if (tile_time(i, duration, count) > last_key + 0.001) past.push_back(i);
  }
  return past;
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
                                         uint32_t height, double origin) {
  const auto count = static_cast<uint32_t>(strip.frames.size());
  // The file's own timestamps throughout: media time t is `origin` + t in every container.
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto", "-skip_frame", "nokey", "-copyts"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  args.insert(args.end(), {"-filter_complex", single_run_filter(duration, count, height, origin), "-map", "[s]",
                           "-frames:v", std::to_string(count), "-q:v", "5", "-start_number", "0",
                           picture_sequence_output(strip.folder, "%03d.jpg"),
                           // Every key frame's time, in the file's own time base, on standard output.
                           "-map", "[f]", "-enc_time_base", "-1", "-f", "framecrc", "pipe:1"});
  return args;
}

std::vector<std::string> every_frame_args(const fs::path& input, const StripPaths& strip, double duration,
                                          uint32_t height, double origin) {
  const auto count = static_cast<uint32_t>(strip.frames.size());
  std::vector<std::string> args{"-v", "error", "-y", "-hwaccel", "auto", "-copyts"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  // Frames keep their own times: a constant rate would repeat them to fill the gaps.
  args.insert(args.end(), {"-an", "-vf", every_frame_filter(duration, count, height, origin), "-fps_mode", "vfr",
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
  // from the file's start time, media time from its first picture.
  if (record.kind != "image" && record.duration > 0) {
    const double lead = first_picture(record);
    if (!from) {
      args.insert(args.end(), {"-ss", frame_seek_text(index, record.duration, count, lead)});
    } else {
      // A second before the key frame: a seek in a file without an index (MPEG-TS) lands near
      // its mark and decodes from the next key frame. The tile's frame is then picked by its
      // own time in the file's timestamps.
      args.insert(args.end(), {"-ss", decimals(std::max(0.0, *from - 1 + lead), 3), "-copyts"});
      filter = "select='gte(t," + decimals(picture_origin(record) + tile_time(index, record.duration, count), 6) +
               ")'," + filter;
    }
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

namespace {

// The strip of the held file, made into a working folder of its own beside the strip's, which
// takes the strip's name only once it is whole and the file read is still the one of `hash`.
Result<Json> held_filmstrip(AppState& state, Runtime& runtime, const HeldFile& media, uint32_t n, uint32_t h,
                            CancelSignal* cancel, StripAnswer answer) {
  // A record kept from this very file's probe names its content and needs no probe again.
  std::optional<ProbeRecord> record = kept_probe(media);
  std::string hash;
  if (record) {
    hash = record->hash;
  } else {
    FEN_TRY(print, file_fingerprint(media));
    hash = std::move(print.hash);
  }
  const StripPaths strip = strip_paths(state.cache_dir, hash, h, n);
  StripHold hold(strip.folder.string());
  if (is_complete(strip)) return frames_json(strip, answer);

  if (!record) {
    FEN_TRY(probed, shared_probe(media, runtime, cancel));
    record = std::move(probed);
  }
  // Of the held file, unchanged, so of the same content: anything else is another file.
  if (record->hash != hash) return file_changed_error();

  std::error_code ec;
  fs::create_directories(strip.folder.parent_path(), ec);
  if (ec) return io_error_value(ec);
  // A strip of an earlier generation took its pictures at other times: it is never shown again.
  for (uint32_t g = 1; g < kStripGeneration; ++g) {
    fs::remove_all(strip_paths(state.cache_dir, hash, h, n, g).folder, ec);
  }
  // While the strip is held nobody else works on it: any working folder of it is left from a
  // run that never ended.
  const std::string name = strip.folder.filename().string();
  for (fs::directory_iterator it(strip.folder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string other = it->path().filename().string();
    if (other.starts_with(name + ".") && other.ends_with(".part")) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
  StripPaths working = strip;
  working.folder = strip.folder.parent_path() / (name + "." + uuid_v4_hex() + ".part");
  for (size_t i = 0; i < working.frames.size(); ++i) working.frames[i] = working.folder / strip.frames[i].filename();
  fs::create_directories(working.folder, ec);
  if (ec) return io_error_value(ec);

  const auto fail = [&](AppError e) -> Result<Json> {
    std::error_code ignored;
    fs::remove_all(working.folder, ignored);
    return e;
  };
  // Every run reads the held file, whatever its name leads to meanwhile.
  const Status made = make_strip(runtime, media.input(), *record, working, h, cancel);
  if (!made.ok() && made.error().kind == ErrorKind::Cancelled) return fail(made.error());
  // Frames, and failures, count only if they are of the file of `hash`, unchanged throughout.
  if (const Status same = media.check(); !same.ok()) return fail(same.error());
  if (!made.ok()) return fail(made.error());
  if (!is_complete(working)) return fail(AppError::ffmpeg("no frames came out"));
  fs::remove_all(strip.folder, ec);  // an incomplete strip of an older build
  fs::rename(working.folder, strip.folder, ec);
  if (ec) return fail(io_error_value(ec));
  return frames_json(strip, answer);
}

}  // namespace

Result<Json> filmstrip(AppState& state, Runtime& runtime, std::string_view path, uint32_t count, uint32_t height,
                       CancelSignal* cancel, StripAnswer answer) {
  FEN_TRY(input, state.scope.check_read_path(path));
  const uint32_t n = strip_count(count);
  const uint32_t h = strip_height(height);
  return with_held_file(
      input, [&](const HeldFile& media) { return held_filmstrip(state, runtime, media, n, h, cancel, answer); });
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
