#include "export/written_length.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/numbers.h"
#include "core/sidecar.h"

namespace fennlow {

namespace {

// A JSON text member as a number ("4.966667"), or nothing.
std::optional<double> decimal_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return parse_decimal(it->get<std::string>());
}

// "30000/1001" as frames a second, or nothing for "0/0" and the like.
std::optional<double> rate(const Json& stream) {
  const auto it = stream.find("avg_frame_rate");
  if (it == stream.end() || !it->is_string()) return std::nullopt;
  const std::string text = it->get<std::string>();
  const auto slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto num = parse_decimal(text.substr(0, slash));
  const auto den = parse_decimal(text.substr(slash + 1));
  if (!num || !den || !(*num > 0) || !(*den > 0)) return std::nullopt;
  return *num / *den;
}

std::string seconds(double v) { return fixed_decimal(v, 2) + " s"; }

AppError unreadable() {
  return AppError::ffmpeg("the file it wrote could not be read back, so the export was not kept");
}

}  // namespace

Status check_written_length(const std::filesystem::path& file, double duration, CancelSignal* cancel) {
  if (!(duration > 0)) return ok_status();
  FEN_TRY(input, file_input(file));
  std::vector<std::string> args{"-v",
                                "error",
                                "-show_entries",
                                "stream=index,codec_type,avg_frame_rate:packet=stream_index,pts_time,duration_time",
                                "-of",
                                "json=c=1"};
  for (auto& a : file_input_args(input.name)) args.push_back(std::move(a));
  // Reading packets goes many times faster than real time.
  FEN_TRY(out, run_sidecar("ffprobe", args, RunWatch{cancel, media_time_limit(duration, 20)}));
  const auto json = parse_json(out);
  if (!json || !json->is_object()) return unreadable();
  const auto streams = json->find("streams");
  if (streams == json->end() || !streams->is_array()) return unreadable();

  // The first picture and the first sound stream, by index.
  std::optional<int64_t> video, audio;
  double frame = 1.0 / 30;
  for (const Json& s : *streams) {
    const auto index = s.find("index");
    const auto type = s.find("codec_type");
    if (!s.is_object() || index == s.end() || !index->is_number_integer() || type == s.end()) continue;
    if (*type == "video" && !video) {
      video = index->get<int64_t>();
      if (const auto r = rate(s)) frame = 1 / *r;
    } else if (*type == "audio" && !audio) {
      audio = index->get<int64_t>();
    }
  }
  if (!video && !audio) return unreadable();

  // Each stream's first packet, its last packet's start and its latest end.
  struct Span {
    double first = 0;
    double last = 0;
    double end = 0;
    bool seen = false;
  };
  std::map<int64_t, Span> spans;
  const auto packets = json->find("packets");
  if (packets != json->end() && packets->is_array()) {
    for (const Json& p : *packets) {
      const auto index = p.find("stream_index");
      if (!p.is_object() || index == p.end() || !index->is_number_integer()) continue;
      const auto pts = decimal_member(p, "pts_time");
      if (!pts) continue;
      Span& s = spans[index->get<int64_t>()];
      const double end = *pts + decimal_member(p, "duration_time").value_or(0);
      s.first = s.seen ? std::min(s.first, *pts) : *pts;
      s.last = s.seen ? std::max(s.last, *pts) : *pts;
      s.end = s.seen ? std::max(s.end, end) : end;
      s.seen = true;
    }
  }
  // Times count from the picture's first frame: a muxer that moves every stream later to
  // make room for a sound encoder's first packet moves the picture with them.
  const double origin = video && spans[*video].seen ? spans[*video].first : 0;
  struct Stream {
    std::optional<int64_t> index;
    const char* what;
    bool sound;
  };
  for (const Stream& stream : {Stream{video, "picture", false}, Stream{audio, "sound", true}}) {
    if (!stream.index) continue;
    const Span& s = spans[*stream.index];
    const std::string what = stream.what;
    const double end = s.seen ? s.end - origin : 0;
    if (end < duration - frame - 0.001) {
      return AppError::ffmpeg("its " + what + " ends at " + seconds(end) + " of the timeline's " + seconds(duration) +
                              ", so the export was not kept");
    }
    // A sound's last packet may hold padding after its last sample: only a packet that
    // begins more than a frame after the timeline's end shows it longer.
    const double latest = (stream.sound ? s.last : s.end) - origin;
    if (s.seen && latest > duration + frame + 0.001) {
      return AppError::ffmpeg("its " + what + " ends at " + seconds(end) + ", past the timeline's " +
                              seconds(duration) + ", so the export was not kept");
    }
  }
  return ok_status();
}

}  // namespace fennlow
