#include "core/output_check.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/numbers.h"
#include "core/stream_ends.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// What may be missing at an output's end and still be what was asked: two
// frames, and a sound's last packet of padding.
constexpr double kAllowedFrames = 2;
constexpr double kSoundPadding = 0.05;
// The rate a frame is counted at when nothing names one.
constexpr double kPlainFrameRate = 25;

std::optional<double> number(std::string_view text) {
  const auto v = parse_decimal(text);
  return v && std::isfinite(*v) ? v : std::nullopt;
}

double rate_of(std::string_view text) {
  const size_t slash = text.find('/');
  const auto num = number(text.substr(0, slash));
  const auto den = slash == std::string_view::npos ? std::optional<double>(1) : number(text.substr(slash + 1));
  if (!num || !den || !(*den > 0) || !(*num > 0)) return 0;
  return *num / *den;
}

// Reads ffprobe's compact listing line by line as it comes: "packet|…" lines
// as every reader of packets does, "stream|…" and "format|…" lines of
// key=value fields.
class HoldingReader {
 public:
  void feed(std::string_view bytes) {
    pending_.append(bytes);
    size_t from = 0;
    for (size_t eol; (eol = pending_.find('\n', from)) != std::string::npos; from = eol + 1) {
      line(std::string_view(pending_).substr(from, eol - from));
    }
    pending_.erase(0, from);
  }

  OutputHolding finish() {
    if (!pending_.empty()) line(pending_);
    OutputHolding held;
    held.still = still_;
    // A stream declared with no packet at all holds nothing, and is listed so.
    for (const auto& [index, kind] : kinds_) {
      HeldStream stream;
      stream.index = index;
      stream.picture = kind.first;
      stream.frame_rate = kind.second;
      if (const auto it = ends_.find(index); it != ends_.end()) {
        const StreamEnd& e = it->second;
        stream.packets = e.packets;
        stream.start = e.first;
        stream.end = e.timed;
        if (e.untimed && (!stream.end || *e.untimed > *stream.end)) stream.end = e.untimed;
      }
      held.streams.push_back(stream);
    }
    return held;
  }

 private:
  template <typename F>
  static void fields(std::string_view rest, F&& f) {
    while (!rest.empty()) {
      const size_t bar = rest.find('|');
      const std::string_view field = rest.substr(0, bar);
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      const size_t eq = field.find('=');
      if (eq != std::string_view::npos) f(field.substr(0, eq), field.substr(eq + 1));
    }
  }

  void line(std::string_view text) {
    if (text.starts_with("packet|")) {
      add_packet_line(ends_, text);
    } else if (text.starts_with("stream|")) {
      std::optional<int64_t> index;
      std::string kind;
      double rate = 0;
      fields(text.substr(7), [&](std::string_view key, std::string_view value) {
        if (key == "index") index = parse_i64(value);
        if (key == "codec_type") kind = value;
        if (key == "avg_frame_rate" && rate == 0) rate = rate_of(value);
        if (key == "r_frame_rate" && rate == 0) rate = rate_of(value);
      });
      if (index && (kind == "video" || kind == "audio")) kinds_[*index] = {kind == "video", rate};
    } else if (text.starts_with("format|")) {
      fields(text.substr(7), [&](std::string_view key, std::string_view value) {
        if (key == "format_name") still_ = value == "image2" || value.ends_with("_pipe");
      });
    }
  }

  std::string pending_;
  PacketEnds ends_;
  std::map<int64_t, std::pair<bool, double>> kinds_;
  bool still_ = false;
};

// "4.6", "10": tenths, without a trailing ".0", whatever the locale.
std::string seconds_text(double seconds) {
  std::string text = fixed_decimal(std::floor(std::max(seconds, 0.0) * 10) / 10, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

const char* kNotKept = ", so Fennlow didn't keep it.";

}  // namespace

Result<OutputHolding> read_output_holding(const fs::path& file, const RunWatch& watch) {
  // A picture writer that was given no frame writes no file.
  std::error_code ec;
  if (!fs::exists(file, ec)) return OutputHolding{};
  FEN_TRY(input, file_input(file));
  std::vector<std::string> args{"-v",
                                "error",
                                "-show_entries",
                                "packet=stream_index,pts_time,dts_time,duration_time:stream=index,codec_type,"
                                "avg_frame_rate,r_frame_rate:format=format_name",
                                "-of",
                                "compact"};
  for (auto& a : file_input_args(input.name)) args.push_back(std::move(a));
  if (watch.cancel != nullptr && watch.cancel->is_cancelled()) return AppError::cancelled();
  FEN_TRY(command, sidecar_command("ffprobe"));
  command.args = args;
  FEN_TRY(child, ChildProcess::spawn(command));
  HoldingReader reader;
  std::string tail;
  ChildRun run;
  run.on_out = [&reader](std::string_view bytes) {
    reader.feed(bytes);
    return true;
  };
  run.err_tail = &tail;
  run.cancel = watch.cancel;
  if (watch.time_limit) run.deadline = std::chrono::steady_clock::now() + *watch.time_limit;
  FEN_TRY(outcome, serve_child(child, run));
  if (auto stopped = run_end_error(outcome.end, watch.time_limit.value_or(std::chrono::milliseconds(0)))) {
    return *stopped;
  }
  // A file ffprobe cannot open as media (no index written, no header) holds nothing.
  if (!outcome.exit.success()) return OutputHolding{};
  return reader.finish();
}

std::optional<std::string> output_shortfall(const OutputHolding& held, const OutputAsk& asked) {
  uint64_t pictures = 0;
  bool anything = false;
  // What the longest picture and the longest sound last; none when it holds none.
  std::optional<double> picture_made, sound_made;
  double rate = asked.frame_rate;
  for (const auto& s : held.streams) {
    if (s.packets == 0) continue;
    anything = true;
    if (s.picture) {
      pictures += s.packets;
      if (s.frame_rate > 0 && s.frame_rate < 1000) rate = s.frame_rate;
    }
    const double made = s.start && s.end ? std::max(*s.end - *s.start, 0.0) : 0;
    auto& most = s.picture ? picture_made : sound_made;
    most = std::max(most.value_or(0), made);
  }
  if (!anything) return std::string("The converted file holds no picture or sound") + kNotKept;
  if (asked.picture && pictures == 0) return std::string("The converted file holds no picture") + kNotKept;
  if (asked.frames > 0 && pictures + kAllowedFrames < asked.frames) {
    return "The converted file holds " + std::to_string(pictures) + " of the " + std::to_string(asked.frames) +
           " pictures asked for" + kNotKept;
  }
  // A picture file has no length to measure.
  if (held.still) return std::nullopt;
  const double allowed = kAllowedFrames / (rate > 0 ? rate : kPlainFrameRate) + kSoundPadding;
  // A picture it was not asked to keep (a cover a sound file carries) is not measured.
  for (const auto& [made, ask] : {std::pair(asked.picture ? picture_made : std::nullopt, asked.picture_seconds),
                                  std::pair(sound_made, asked.sound_seconds)}) {
    if (!made || !ask || !(*ask > 0) || *made + allowed >= *ask) continue;
    return "The converted file holds " + seconds_text(*made) + " s of the " + seconds_text(*ask) + " s asked for" +
           kNotKept;
  }
  return std::nullopt;
}

std::optional<std::string> sequence_shortfall(uint64_t pictures, const OutputAsk& asked) {
  if (pictures == 0) return std::string("The folder of frames holds no picture") + kNotKept;
  if (asked.frames > 0 && pictures + kAllowedFrames < asked.frames) {
    return "The folder of frames holds " + std::to_string(pictures) + " of the " + std::to_string(asked.frames) +
           " pictures asked for" + kNotKept;
  }
  return std::nullopt;
}

}  // namespace fennlow
