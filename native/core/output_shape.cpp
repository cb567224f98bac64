/*
 * Turns an ffmpeg argument list and its filter graphs into one OutputShape. The argument walk
 * first finds where the last input ends, then steps through option and value pairs, filling the
 * current input's record or the output's fields. Graph text, from a file or inline, goes through
 * the filter reader into the same shape, so findings from several graphs add up. Sizes, rates,
 * channels and pixel weights merge by maximum, while the output's duration and frame count merge
 * by minimum. Text that gives no usable number leaves those merged fields as they were.
 */
#include "core/output_shape.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "core/filter_graph.h"

namespace fennlow {

namespace {

// Options that stand alone; every other option takes the argument after it.
constexpr std::string_view kFlags[] = {"-hide_banner",
                                       "-nostats",
                                       "-stats",
                                       "-y",
                                       "-n",
                                       "-vn",
                                       "-an",
                                       "-sn",
                                       "-dn",
                                       "-shortest",
                                       "-copyts",
                                       "-nostdin",
                                       "-start_at_zero",
                                       "-re",
                                       "-autorotate",
                                       "-noautorotate",
                                       "-accurate_seek",
                                       "-noaccurate_seek"};

// Decides how far the argument walk steps: a flag missing from the list would be taken for an
// option with a value, and the option after it would be skipped unread.
bool is_flag(std::string_view a) { return std::find(std::begin(kFlags), std::end(kFlags), a) != std::end(kFlags); }

// Zero, negative, infinite and unreadable numbers all come back as none, so callers can divide by
// the result or multiply it without testing again.
std::optional<double> positive(std::string_view text) {
  auto v = parse_decimal(trim_space(text));
  if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
  return v;
}

// "30000/1001", "30" or "25/1"; none for a name or nonsense.
std::optional<double> rate_value(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return positive(text);
  const auto num = positive(text.substr(0, slash)), den = positive(text.substr(slash + 1));
  if (!num || !den) return std::nullopt;
  // "30000/1001" gives about 29.97. A very small denominator can make this huge, which is why
  // callers cap the rate before storing it.
  return *num / *den;
}

// "1920x1080"; none for a size's name or an expression.
std::optional<uint64_t> size_value(std::string_view text) {
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = positive(text.substr(0, x)), h = positive(text.substr(x + 1));
  if (!w || !h) return std::nullopt;
  // The cap comes before the cast because converting a double too large for uint64_t is undefined
  // behaviour.
  return static_cast<uint64_t>(std::min(*w * *h, 1e15));
}

// Accepts a name, a bare count ("6") or a count with a "c" suffix ("6c"). The test for a dot keeps
// "5.1" from being read as the number 5.1 and cut to 5 channels; it falls through to the last line
// and gives 6.
uint64_t layout_channels(std::string_view layout) {
  if (layout == "mono") return 1;
  if (layout == "stereo" || layout == "downmix") return 2;
  if (const auto n = positive(layout); n && layout.find('.') == std::string_view::npos) {
    return static_cast<uint64_t>(std::min(*n, 64.0));
  }
  if (layout.size() > 1 && (layout.back() == 'c' || layout.back() == 'C')) {
    if (const auto n = positive(layout.substr(0, layout.size() - 1))) return static_cast<uint64_t>(std::min(*n, 64.0));
  }
  // "5.1", "7.1(wide)", "hexadecagonal" and the rest: counted high.
  return layout == "5.1" || layout.starts_with("5.1(") ? 6 : 16;
}

// Every alternative of a list option ("44100|48000", "rgba|yuv420p").
template <typename F>
void each_alternative(std::string_view text, F&& f) {
  // Text without a bar is handed over whole. Empty text makes no call, and a bar at the very end
  // adds no empty piece, but two bars in a row do pass one.
  while (!text.empty()) {
    const size_t bar = text.find('|');
    f(text.substr(0, bar));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
}

// The answer picks which speed a filter changes and how its options are read: as sample rates and
// layouts, or as frame rates, pixel formats and picture sizes.
bool is_audio_filter(std::string_view name) {
  return name.starts_with("a") || name == "sine" || name == "pan" || name == "channelmap" || name == "join" ||
         name == "volume" || name == "loudnorm" || name == "silenceremove";
}

// Filters after which an output may last longer than what feeds it.
bool stretches(const FilterUse& f) {
  static constexpr std::string_view kStretching[] = {"atempo", "rubberband", "tpad",         "apad",
                                                     "loop",   "aloop",      "minterpolate", "asetrate"};
  if (std::find(std::begin(kStretching), std::end(kStretching), f.name) != std::end(kStretching)) return true;
  if (f.name != "setpts" && f.name != "asetpts") return false;
  // Moving a stream's start keeps its length; anything else may not.
  const std::string& e = f.options.empty() ? f.args : f.options.front().value;
  // The formulas are compared as exact text, so the same one written with blanks counts as
  // stretching, which errs towards a longer output.
  return e != "PTS-STARTPTS" && e != "N/SR/TB" && e != "N/FRAME_RATE/TB";
}

// How much faster a filter that stretches time plays what it reads, where
// its options say so exactly: "setpts=PTS/2", "atempo=0.5",
// "rubberband=tempo=2:...".
std::optional<double> speed_of(const FilterUse& f) {
  if (f.name == "setpts") {
    const std::string_view e = f.options.empty() ? std::string_view(f.args) : f.options.front().value;
    // "PTS/2" leaves "2", twice as fast, and "PTS/0.5" gives half speed. A form such as "2*PTS"
    // gives none, which the caller keeps as an unknown speed.
    return e.starts_with("PTS/") ? positive(e.substr(4)) : std::nullopt;
  }
  if (f.name != "atempo" && f.name != "rubberband") return std::nullopt;
  // Both play at their own speed unless told a tempo.
  std::optional<double> speed = 1.0;
  for (size_t i = 0; i < f.options.size(); ++i) {
    const FilterOption& o = f.options[i];
    // Only atempo takes its tempo as a first unnamed option; rubberband has to name it. A tempo
    // that is no positive number turns the default of 1 into none.
    if (o.key == "tempo" || (o.key.empty() && i == 0 && f.name == "atempo")) speed = positive(o.value);
  }
  return speed;
}

void read_filters(std::string_view text, OutputShape& s) {
  const auto graph = parse_filter_graph(text);
  if (!graph) return;
  for (const FilterUse& f : *graph) {
    if (stretches(f)) {
      s.stretches_time = true;
      // rubberband works on sound but is not matched by is_audio_filter, so it is named here.
      auto& speed = is_audio_filter(f.name) || f.name == "rubberband" ? s.sound_speed : s.picture_speed;
      const auto factor = speed_of(f);
      // Factors multiply from filter to filter: "atempo=2,atempo=2" goes 1, 2, 4. Once one factor
      // is unknown the speed stays none, whatever follows.
      speed = speed && factor ? std::optional<double>(*speed * *factor) : std::nullopt;
    }
    const bool audio = is_audio_filter(f.name);
    size_t position = 0;
    std::optional<double> width, height;
    for (const FilterOption& o : f.options) {
      const std::string& k = o.key;
      // Only unnamed options advance the position. Named ones get SIZE_MAX, which matches none of
      // the positions tested below.
      const size_t at = k.empty() ? position++ : SIZE_MAX;
      // Tested for sound and picture filters alike, and for unnamed values at any position. An
      // unnamed colour such as "0xff0000" is not mistaken for a size, because the "0" before its
      // "x" is not positive.
      if (const auto size = size_value(o.value); size && (k == "s" || k == "size" || k.empty())) {
        s.pixels = std::max(s.pixels, *size);
      }
      if (audio) {
        const bool rate = k == "r" || k == "sample_rate" || k == "sample_rates" ||
                          (at == 0 && (f.name == "aresample" || f.name == "asetrate"));
        if (rate)
          each_alternative(o.value, [&](std::string_view v) {
            if (auto r = positive(v)) s.sample_rate = std::max(s.sample_rate, std::min(*r, 768000.0));
          });
        const bool layout =
            k == "cl" || k == "channel_layout" || k == "channel_layouts" || (at == 0 && f.name == "pan");
        if (layout) {
          each_alternative(o.value, [&](std::string_view v) { s.channels = std::max(s.channels, layout_channels(v)); });
        }
        // Leaving here keeps a sound filter's "r=48000" from being read below as a frame rate,
        // where it would be capped to 1000.
        continue;
      }
      if (k == "r" || k == "rate" || k == "fps" || k == "frame_rate" ||
          (at == 0 && (f.name == "fps" || f.name == "framerate"))) {
        if (auto r = rate_value(o.value)) s.frame_rate = std::max(s.frame_rate, std::min(*r, 1000.0));
      }
      if (f.name == "format" && (k == "pix_fmts" || at == 0)) {
        // The heaviest alternative counts, since the list does not tell which one will be used:
        // "rgba|yuv420p" gives 4, not 1.5.
        each_alternative(o.value, [&](std::string_view v) {
          s.bytes_per_pixel = std::max(s.bytes_per_pixel, pixel_format_bytes(v));
        });
      }
      if (f.name == "scale" || f.name == "pad" || f.name == "crop") {
        if (k == "w" || k == "width" || at == 0) width = positive(o.value);
        if (k == "h" || k == "height" || at == 1) height = positive(o.value);
      }
    }
    // Both sides must be plain numbers. "scale=1280:720" counts 921600 pixels, while
    // "scale=1280:-2" or an expression adds nothing here.
    if (width && height) s.pixels = std::max(s.pixels, static_cast<uint64_t>(std::min(*width * *height, 1e15)));
  }
}

}  // namespace

double pixel_format_bytes(std::string_view name) {
  std::string n(name);
  // Byte order does not change the size, so "yuv422p10le" is looked up as "yuv422p10".
  if (n.ends_with("le") || n.ends_with("be")) n.resize(n.size() - 2);
  // Float samples: four bytes each (two for half floats).
  const auto components = [](std::string_view base) -> double {
    // Grey names are tested first because "gray" and "ya" themselves contain an "a", which the
    // alpha test below would count as four components. "gbrpf32" has the base "gbrp" and comes to
    // 3 times 4, or 12 bytes.
    if (base.starts_with("gray")) return 1;
    if (base.starts_with("ya") || base == "yaf") return 2;
    if (base.find('a') != std::string_view::npos) return 4;
    return 3;
  };
  if (const size_t f = n.find("f32"); f != std::string::npos) return 4 * components(n.substr(0, f));
  if (const size_t f = n.find("f16"); f != std::string::npos) return 2 * components(n.substr(0, f));
  static const struct {
    std::string_view base;
    double bytes;
  } kBases[] = {
      {"monow", 0.125},   {"monob", 0.125}, {"gray", 1},      {"pal8", 1},       {"ya8", 2},     {"ya16", 4},
      {"yuv410p", 1.125}, {"yuv411p", 1.5}, {"yuv420p", 1.5}, {"yuvj420p", 1.5}, {"nv12", 1.5},  {"nv21", 1.5},
      {"yuv422p", 2},     {"yuvj422p", 2},  {"yuv440p", 2},   {"yuvj440p", 2},   {"yuyv422", 2}, {"uyvy422", 2},
      {"yvyu422", 2},     {"nv16", 2},      {"yuv444p", 3},   {"yuvj444p", 3},   {"nv24", 3},    {"nv42", 3},
      {"yuva420p", 2.5},  {"yuva422p", 3},  {"yuva444p", 4},  {"gbrp", 3},       {"gbrap", 4},   {"rgb24", 3},
      {"bgr24", 3},       {"rgba", 4},      {"bgra", 4},      {"argb", 4},       {"abgr", 4},    {"rgb0", 4},
      {"bgr0", 4},        {"0rgb", 4},      {"0bgr", 4},      {"rgb48", 6},      {"bgr48", 6},   {"rgba64", 8},
      {"bgra64", 8},      {"rgb565", 2},    {"bgr565", 2},    {"rgb555", 2},     {"bgr555", 2},  {"p010", 3},
      {"p012", 3},        {"p016", 3},      {"p210", 4},      {"p216", 4},       {"p410", 6},    {"p416", 6},
      {"x2rgb10", 4},     {"x2bgr10", 4},   {"y210", 4},      {"v210", 2.67},
  };
  for (const auto& b : kBases) {
    if (n == b.base) return b.bytes;
  }
  // More than 8 bits a sample ("yuv422p10", "gbrap12", "gray16"): two bytes each.
  for (const auto& b : kBases) {
    // "yuv422p10" matches the base "yuv422p" with 10 left over, so its 2 bytes become 4. The lower
    // limit on bytes keeps the one-bit mono formats out of this doubling.
    if (n.size() > b.base.size() && n.starts_with(b.base) && b.bytes >= 1) {
      const auto depth = positive(std::string_view(n).substr(b.base.size()));
      if (depth && *depth > 8 && *depth <= 16) return b.bytes * 2;
    }
  }
  return kUnknownPixelBytes;
}

OutputShape read_output_shape(const std::vector<std::string>& args, std::string_view filters) {
  OutputShape s;
  if (!filters.empty()) read_filters(filters, s);
  // Options before an "-i" are that input's; those after the last one, the output's.
  size_t last_input = 0;
  // Leaves last_input just past the last "-i" value, or at 0 without inputs, when every option is
  // the output's. With "-ss 5 -i a.mp4 -t 10 out.mp4" it is 4, so "-ss" is the input's and "-t"
  // the output's.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i") last_input = i + 2;
  }
  bool loops = false, cut = false;  // the coming input's own "-loop 1" / "-stream_loop -1" and "-t"
  InputRead read;                   // the coming input's
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string_view a = args[i];
    // These three are in kFlags, so they must be handled before the line that skips flags. Placed
    // before an input, they say nothing about the output.
    if (a == "-vn" && i >= last_input) s.no_picture = true;
    if (a == "-an" && i >= last_input) s.no_sound = true;
    if (a == "-shortest" && i >= last_input) s.shortest = true;
    if (a.size() < 2 || a[0] != '-' || is_flag(a)) continue;
    const std::string_view v = args[i + 1];
    const bool output = i >= last_input;
    if (a == "-i") {
      if (loops && !cut) s.endless = true;
      // Input options hold for the next "-i" only, so the loop and cut marks and the read record
      // start afresh after each one.
      loops = cut = false;
      read.at = i + 1;
      s.reads.push_back(read);
      read = {};
    } else if (a == "-ss") {
      const auto t = parse_decimal(trim_space(v));
      const double at = t && std::isfinite(*t) && *t > 0 ? *t : 0;
      (output ? s.start : read.start) = at;
    } else if (output && a == "-map") {
      s.maps.emplace_back(v);
    } else if (a == "-filter_complex" || a == "-vf" || a == "-af" || a.starts_with("-filter:")) {
      read_filters(v, s);
    } else if (a == "-r" || a == "-framerate") {
      if (auto r = rate_value(v)) s.frame_rate = std::max(s.frame_rate, std::min(*r, 1000.0));
    } else if (a == "-s") {
      if (auto size = size_value(v)) s.pixels = std::max(s.pixels, *size);
    } else if (a == "-pix_fmt" || a == "-pix_fmt:v") {
      s.bytes_per_pixel = std::max(s.bytes_per_pixel, pixel_format_bytes(v));
    } else if (a == "-ar" || a == "-ar:a") {
      if (auto r = positive(v)) s.sample_rate = std::max(s.sample_rate, std::min(*r, 768000.0));
    } else if (a == "-ac" || a == "-ac:a") {
      if (auto c = positive(v)) s.channels = std::max(s.channels, static_cast<uint64_t>(std::min(*c, 64.0)));
    } else if (!output && (a == "-loop" || a == "-stream_loop")) {
      // Looped a number of times or for ever: only the output's own cut bounds it.
      loops = loops || (v != "0" && v != "-0");
    } else if (!output && a == "-t") {
      cut = true;
      // An input's "-t" that is not a positive number is stored as 0, so the field is empty only
      // when the input has no "-t".
      read.seconds = positive(v).value_or(0);
    } else if (output && a == "-t") {
      if (auto t = positive(v)) s.seconds = s.seconds ? std::min(*s.seconds, *t) : *t;
    } else if (output && (a == "-frames:v" || a == "-frames" || a == "-vframes" || a == "-frames:0")) {
      // A count of 1e15 or more is ignored rather than capped, so it sets no bound; the limit also
      // keeps the cast in range.
      if (auto f = positive(v); f && *f < 1e15) {
        const auto frames = static_cast<uint64_t>(*f);
        s.frames = s.frames ? std::min(*s.frames, frames) : frames;
      }
    }
    // Stepping over the value keeps one that begins with a dash, such as "-map -0:s", from being
    // read as an option itself.
    ++i;  // the option's value
  }
  return s;
}

}  // namespace fennlow
