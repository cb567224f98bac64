#include "convert/media_info.h"

#include <cmath>
#include <functional>
#include <future>

#include "base/numbers.h"
#include "convert/runner.h"
#include "core/file_io.h"
#include "core/sidecar.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxKeyframes = 200000;

Json keyframes_json(const std::vector<double>& times) {
  Json out = Json::array();
  for (const double t : times) out.push_back(std::isfinite(t) ? Json(t) : Json(nullptr));
  return out;
}

}  // namespace

std::string keyframe_interval(double from, double to) {
  return fixed_decimal(std::max(from, 0.0), 3) + "%" + fixed_decimal(std::max(to, 0.0), 3);
}

std::optional<double> parse_keyframe_csv(std::string_view line) {
  line = trim_space(line);
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (!line.substr(comma + 1).starts_with("K")) return std::nullopt;
  const auto t = parse_decimal(line.substr(0, comma));
  if (!t || !std::isfinite(*t)) return std::nullopt;
  return t;
}

std::vector<double> probe_keyframes(const fs::path& path, const std::string& interval, CancelSignal* caller_gone) {
  std::vector<double> times;
  auto input = file_input(path);
  if (!input.ok()) return times;
  std::vector<std::string> args{"-v",     "error",         "-select_streams",       "v:0", "-read_intervals",
                                interval, "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0"};
  for (auto& a : file_input_args(input.value().name)) args.push_back(std::move(a));
  auto out = run_sidecar("ffprobe", args, RunWatch{caller_gone, media_time_limit()});
  if (!out.ok()) return times;
  std::string_view text = out.value();
  while (!text.empty() && times.size() < kMaxKeyframes) {
    const size_t nl = text.find('\n');
    if (auto t = parse_keyframe_csv(text.substr(0, nl))) times.push_back(*t);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return times;
}

std::optional<double> probed_length(const fs::path& path) {
  if (!require_regular_file(path).ok()) return std::nullopt;
  auto input = file_input(path);
  if (!input.ok()) return std::nullopt;
  std::vector<std::string> args{"-v", "error", "-show_entries", "format=duration:stream=duration", "-of", "json"};
  for (auto& a : file_input_args(input.value().name)) args.push_back(std::move(a));
  auto out = run_sidecar("ffprobe", args, media_time_limit());
  const auto report = out.ok() ? parse_json(out.value()) : std::nullopt;
  if (!report || !report->is_object()) return std::nullopt;
  const auto positive = [](std::optional<double> v) { return v && *v > 0 ? v : std::nullopt; };
  if (auto length = positive(finite_json_number(report->value("format", Json::object()), "duration"))) return length;
  std::optional<double> longest;
  const auto streams = report->value("streams", Json::array());
  if (!streams.is_array()) return std::nullopt;
  for (const auto& stream : streams) {
    if (auto length = positive(finite_json_number(stream, "duration")); length && (!longest || *length > *longest)) {
      longest = length;
    }
  }
  return longest;
}

Result<Json> media_info(const fs::path& path, CancelSignal* caller_gone) {
  // A named pipe or a device would hold ffprobe waiting for bytes that never come.
  FEN_CHECK(require_regular_file(path));
  FEN_TRY(input, file_input(path));
  // The report and the keyframes are two ffprobe runs that each read the file's
  // index (most of the time on a long file); they run side by side. One run
  // cannot give both: choosing the video stream for the keyframes would also
  // narrow the report's streams.
  CancelSignal keyframes_stop;
  std::function<void()> unhook;
  if (caller_gone) unhook = caller_gone->on_cancel([&keyframes_stop] { keyframes_stop.cancel(); });
  struct Unhook {
    std::function<void()>& fn;
    ~Unhook() {
      if (fn) fn();
    }
  } unhook_at_end{unhook};
  // Declared last, so that leaving waits for the run before the signal goes.
  auto keyframes = std::async(std::launch::async, [&] { return probe_keyframes(path, "%+60", &keyframes_stop); });
  std::vector<std::string> args{"-v",           "error",         "-print_format", "json",
                                "-show_format", "-show_streams", "-show_chapters"};
  for (auto& a : file_input_args(input.name)) args.push_back(std::move(a));
  const auto limit = media_time_limit();
  auto out = run_sidecar("ffprobe", args, RunWatch{caller_gone, limit});
  auto probe = out.ok() ? parse_json(out.value()) : std::nullopt;
  if (!probe || !probe->is_object()) {
    keyframes_stop.cancel();
    keyframes.wait();
    if (out.ok()) return AppError::of(ErrorKind::NotMedia);
    if (out.error().kind == ErrorKind::Ffmpeg && !(out.error() == time_limit_error(limit))) {
      return AppError::of(ErrorKind::NotMedia);
    }
    return out.error();
  }
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  Json answer = Json::object();
  answer["probe"] = std::move(*probe);
  answer["keyframes"] = keyframes_json(keyframes.get());
  answer["size"] = ec ? 0 : size;
  return answer;
}

Result<Json> media_keyframes(const fs::path& path, double from, double to, CancelSignal* caller_gone) {
  if (!std::isfinite(from) || !std::isfinite(to) || from > to) return AppError::invalid("That range is not possible.");
  FEN_CHECK(require_regular_file(path));
  return keyframes_json(probe_keyframes(path, keyframe_interval(from, to), caller_gone));
}

}  // namespace fennlow
