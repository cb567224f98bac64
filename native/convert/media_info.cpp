#include "convert/media_info.h"

#include <cmath>
#include <functional>
#include <future>

#include "base/numbers.h"
#include "convert/runner.h"
#include "core/file_io.h"
#include "core/held_file.h"
#include "core/sidecar.h"
#include "core/stream_ends.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxKeyframes = 200000;

constexpr const char* kUnmeasured =
    "Fennlow couldn't tell how long that file lasts. If it is still being recorded, add it again once it is "
    "finished.";

// What `read` answers of the file as held, made again once if the file changed meanwhile, else
// refused with a sentence: never one file's answer under another's name.
template <typename Read>
auto of_one_file(const fs::path& path, const Read& read) -> decltype(read(std::declval<const HeldFile&>())) {
  return with_held_file(path, [&](const HeldFile& held) -> decltype(read(held)) {
    auto answer = read(held);
    if (!answer.ok()) return answer;
    if (auto same = held.check(); !same.ok()) return same.error();
    return answer;
  });
}

// A report of a file whose header promises more than it holds (an mp4, an mp3 or a FLAC cut
// short, an AVI written to a pipe) says the lengths of what is there, as its last packets tell:
// the format's, and each measured stream's.
Status measure_overstated(Json& report, const HeldFile& held, CancelSignal* caller_gone) {
  const auto read = overstated_header_read(report, held.size(), held.fd());
  if (!read) return ok_status();
  auto ends = read_packet_ends(held.input(), *read, RunWatch{caller_gone, media_time_limit()});
  if (!ends.ok()) return ends.error().kind == ErrorKind::Cancelled ? Status(ends.error()) : ok_status();
  const auto start_of = [](const Json& object) { return finite_json_number(object, "start_time").value_or(0); };
  std::optional<double> last;
  auto& streams = report["streams"];
  for (auto& stream : streams) {
    if (!stream.is_object() || !stream.contains("index") || !stream["index"].is_number_integer()) continue;
    const auto it = ends.value().find(stream["index"].get<int64_t>());
    if (it == ends.value().end()) continue;
    const auto end = it->second.timed ? it->second.timed : it->second.untimed;
    if (!end) continue;
    stream["duration"] = fixed_decimal(std::max(0.0, *end - start_of(stream)), 6);
    if (!last || *end > *last) last = end;
  }
  if (last && report["format"].is_object()) {
    report["format"]["duration"] = fixed_decimal(std::max(0.0, *last - start_of(report["format"])), 6);
  }
  return ok_status();
}

// Whether a report is of a sound or a moving picture that lasts no time at all (the first bytes of
// a recording whose copy has just begun); a still picture is not timed.
bool timed_but_empty(const Json& report) {
  const auto length = finite_json_number(report.value("format", Json::object()), "duration");
  if (!length || std::round(*length * 1000) > 0) return false;
  const auto streams = report.value("streams", Json::array());
  if (!streams.is_array()) return false;
  for (const auto& stream : streams) {
    if (!stream.is_object()) continue;
    const std::string type = stream.value("codec_type", "");
    if (type == "audio") return true;
    if (type != "video" || stream.value("disposition", Json::object()).value("attached_pic", 0) != 0) continue;
    const std::string codec = stream.value("codec_name", "");
    if (!is_still_codec(codec)) return true;
  }
  return false;
}

Json times_json(const std::vector<double>& times) {
  Json out = Json::array();
  for (const double t : times) out.push_back(std::isfinite(t) ? Json(t) : Json(nullptr));
  return out;
}

// A packet line's time (none for N/A) and whether it is a keyframe.
struct PacketLine {
  std::optional<double> time;
  bool key = false;
};

std::optional<PacketLine> parse_packet_csv(std::string_view line) {
  line = trim_space(line);
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  PacketLine out;
  out.key = line.substr(comma + 1).starts_with("K");
  if (const auto t = parse_decimal(line.substr(0, comma)); t && std::isfinite(*t)) out.time = t;
  return out;
}

}  // namespace

std::string keyframe_interval(double from, double to) {
  return fixed_decimal(std::max(from, 0.0), 3) + "%" + fixed_decimal(std::max(to, 0.0), 3);
}

std::optional<double> parse_keyframe_csv(std::string_view line) {
  const auto packet = parse_packet_csv(line);
  if (!packet || !packet->key) return std::nullopt;
  return packet->time;
}

KeyframeList parse_keyframe_lines(std::string_view text) {
  KeyframeList out;
  // The keyframe just read, until the packet after it tells whether it opens an open GOP.
  std::optional<double> last_key;
  while (!text.empty() && out.times.size() < kMaxKeyframes) {
    const size_t nl = text.find('\n');
    const auto packet = parse_packet_csv(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!packet) continue;
    // The packets' times are rounded to the microsecond alike.
    if (last_key && packet->time && *packet->time < *last_key - 1e-6) out.open.push_back(*last_key);
    last_key.reset();
    if (packet->key && packet->time) {
      out.times.push_back(*packet->time);
      last_key = packet->time;
    }
  }
  return out;
}

KeyframeList probe_keyframes(const fs::path& name, const std::string& interval, CancelSignal* caller_gone,
                             ListedStream stream) {
  std::vector<std::string> args{"-v",
                                "error",
                                "-select_streams",
                                stream == ListedStream::Sound ? "a:0" : "v:0",
                                "-read_intervals",
                                interval,
                                "-show_entries",
                                "packet=pts_time,flags",
                                "-of",
                                "csv=p=0"};
  for (auto& a : file_input_args(name)) args.push_back(std::move(a));
  auto out = run_sidecar("ffprobe", args, RunWatch{caller_gone, media_time_limit()});
  if (!out.ok()) return {};
  return parse_keyframe_lines(out.value());
}

std::optional<double> probed_length(const fs::path& path) {
  if (!require_regular_file(path).ok()) return std::nullopt;
  auto held = HeldFile::open(path);
  if (!held.ok()) return std::nullopt;
  // What tells whether the header's lengths hold, and where the streams start.
  std::vector<std::string> args{"-v",
                                "error",
                                "-show_entries",
                                "format=format_name,start_time,duration:stream=index,codec_type,start_time,duration,"
                                "bit_rate",
                                "-of",
                                "json"};
  for (auto& a : file_input_args(held.value().input())) args.push_back(std::move(a));
  auto out = run_sidecar("ffprobe", args, media_time_limit());
  auto report = out.ok() ? parse_json(out.value()) : std::nullopt;
  if (!report || !report->is_object()) return std::nullopt;
  if (!measure_overstated(*report, held.value(), nullptr).ok()) return std::nullopt;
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
  return of_one_file(path, [&](const HeldFile& held) -> Result<Json> {
    // The report and the keyframes are two ffprobe runs that each read the file's
    // index (most of the time on a long file); they run side by side. One run
    // cannot give both: choosing the video stream for the keyframes would also
    // narrow the report's streams. Both read the one file held open.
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
    auto keyframes =
        std::async(std::launch::async, [&] { return probe_keyframes(held.input(), "%+60", &keyframes_stop); });
    std::vector<std::string> args{"-v",           "error",         "-print_format", "json",
                                  "-show_format", "-show_streams", "-show_chapters"};
    for (auto& a : file_input_args(held.input())) args.push_back(std::move(a));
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
    FEN_CHECK(measure_overstated(*probe, held, caller_gone));
    if (timed_but_empty(*probe)) {
      keyframes_stop.cancel();
      keyframes.wait();
      return AppError::invalid(kUnmeasured);
    }
    Json answer = Json::object();
    answer["probe"] = std::move(*probe);
    const auto listed = keyframes.get();
    answer["keyframes"] = times_json(listed.times);
    answer["openKeyframes"] = times_json(listed.open);
    answer["size"] = held.size();
    return answer;
  });
}

Result<Json> media_keyframes(const fs::path& path, double from, double to, CancelSignal* caller_gone,
                             ListedStream stream) {
  if (!std::isfinite(from) || !std::isfinite(to) || from > to) return AppError::invalid("That range is not possible.");
  FEN_CHECK(require_regular_file(path));
  return of_one_file(path, [&](const HeldFile& held) -> Result<Json> {
    const auto listed = probe_keyframes(held.input(), keyframe_interval(from, to), caller_gone, stream);
    Json answer = Json::object();
    answer["keyframes"] = times_json(listed.times);
    answer["openKeyframes"] = times_json(listed.open);
    return answer;
  });
}

}  // namespace fennlow
