#include "media/poster.h"

#include <algorithm>
#include <thread>

#include "base/json.h"
#include "base/random.h"
#include "core/app_state.h"
#include "ipc/dispatcher.h"
#include "media/probe.h"
#include "media/sidecar.h"
#include "media/slots.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// The program's poster runs, shared by every poster request and import batch.
std::optional<MediaSlot> acquire_poster_slot(CancelSignal* cancel) {
  // Made once, by whichever caller comes first; never destroyed under a waiter.
  static MediaSlots* slots = new MediaSlots(poster_concurrency());
  return slots->acquire(cancel);
}

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

bool is_poster_kind(std::string_view kind) { return kind == "video" || kind == "image" || kind == "audio"; }

Result<Json> poster_frame(AppState& state, const std::string& path_arg, const std::string& kind, uint32_t height,
                          uint64_t pixels, CancelSignal* cancel) {
  if (!is_poster_kind(kind)) return AppError::invalid("Unknown kind.");
  FEN_TRY(path, state.scope.check_read_path(path_arg));
  // Command bodies run on the blocking pool, so reading the file here blocks no worker.
  FEN_TRY(fingerprint, file_fingerprint(path));
  FEN_TRY(poster, make_poster(state.cache_dir, path, kind, fingerprint.hash, height, pixels, cancel));
  if (!poster) return Json(nullptr);
  return Json(path_text(*poster));
}

}  // namespace

uint32_t poster_height(uint32_t requested) { return std::clamp<uint32_t>(requested, 48, 720); }

size_t poster_concurrency(unsigned processors) {
  const size_t n = processors == 0 ? 4 : processors;
  const size_t half = n - n / 2;
  return half < 3 ? 2 : std::min<size_t>(half, 6);
}

size_t poster_concurrency() { return poster_concurrency(std::thread::hardware_concurrency()); }

std::vector<std::string> poster_ffmpeg_args(const fs::path& input, const fs::path& output, std::string_view kind,
                                            uint32_t height, uint64_t pixels) {
  const std::string h = std::to_string(poster_height(height));
  std::vector<std::string> args{"-hide_banner", "-v", "error", "-y", "-threads", "2"};
  if (kind == "video") {
    // The first picture shown is the poster. Not the first key frame: a copy cut between key
    // frames starts (by its edit list) at a frame decoded from the key frame before it.
    if (pixels >= kHardwareDecodePixels) args.insert(args.end(), {"-hwaccel", "auto"});
  }
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  // A sound file's first picture stream is its cover; elsewhere covers are skipped.
  args.insert(args.end(), {"-map", kind == "audio" ? "0:v:0" : "0:V:0", "-frames:v", "1", "-an", "-vf",
                           "scale=-2:'min(" + h + ",ih)':flags=bilinear,format=yuvj420p", "-q:v", "5", "-f", "image2"});
  for (auto& a : single_picture_output(output)) args.push_back(std::move(a));
  return args;
}

Result<std::optional<fs::path>> make_poster(const fs::path& cache_dir, const fs::path& media, std::string_view kind,
                                            const std::string& hash, uint32_t height, uint64_t pixels,
                                            CancelSignal* cancel) {
  FEN_CHECK(check_picture_pixels(kind, pixels));
  const fs::path folder = cache_dir / "posters";
  const fs::path poster = folder / (hash + "-" + std::to_string(poster_height(height)) + ".jpg");
  std::error_code ec;
  if (fs::exists(poster, ec)) return std::optional(poster);
  fs::create_directories(folder, ec);
  if (ec) return io_error_value(ec);
  // A name of its own for each run: two requests for one poster never write into the same file.
  const fs::path working = folder / (uuid_v4_hex() + ".part.jpg");

  const auto slot = acquire_poster_slot(cancel);
  if (!slot) return AppError::cancelled();
  // One picture: the floor of a run's limit is ample.
  const RunWatch watch{cancel, media_time_limit()};
  FEN_TRY(input, file_input(media));
  auto run = run_sidecar("ffmpeg", poster_ffmpeg_args(input.name, working, kind, height, pixels), watch);
  const auto stopped = [&] {
    return !run.ok() &&
           (run.error().kind == ErrorKind::Cancelled || run.error() == time_limit_error(*watch.time_limit));
  };
  if (stopped()) {
    remove_quietly(working);
    return run.error();
  }
  if (!run.ok() && kind == "video" && pixels >= kHardwareDecodePixels) {
    // Hardware decoding of big frames fails on some machines: once more without it.
    // What the first run left is removed, so that it cannot pass for the second run's picture.
    remove_quietly(working);
    run = run_sidecar("ffmpeg", poster_ffmpeg_args(input.name, working, kind, height, 0), watch);
  }
  if (!run.ok()) {
    remove_quietly(working);
    if (stopped()) return run.error();
    if (kind == "audio") return std::optional<fs::path>();
    return run.error();
  }
  if (!fs::exists(working, ec)) {
    if (kind == "audio") return std::optional<fs::path>();
    return AppError::ffmpeg("no picture came out");
  }
  fs::rename(working, poster, ec);
  if (ec) {
    remove_quietly(working);
    return io_error_value(ec);
  }
  return std::optional(poster);
}

Reply poster_frame_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path = call.args.text("path");
  const std::string kind = call.args.text("kind");
  const uint64_t height = call.args.count("height");
  if (height > UINT32_MAX)
    call.args.fail("height", "invalid value: integer `" + std::to_string(height) + "`, expected u32");
  const uint64_t pixels = call.args.opt_count("pixels").value_or(0);
  return Reply::from(poster_frame(state, path, kind, static_cast<uint32_t>(height), pixels, &call.caller_gone()));
}

}  // namespace fennlow
