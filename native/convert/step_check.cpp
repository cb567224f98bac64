#include "convert/step_check.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/json.h"
#include "base/numbers.h"
#include "core/file_io.h"
#include "core/filter_graph.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxArgs = 4000;
constexpr size_t kMaxArgBytes = 262144;
constexpr size_t kMaxPlainValue = 256;
constexpr size_t kMaxMetadata = 1024;
constexpr std::string_view kOut = "{out}";
constexpr std::string_view kLoudnorm = "{loudnorm}";
// What "{loudnorm}" becomes in a run (the measurement's five values), so that
// a graph is checked in the form ffmpeg will read.
constexpr std::string_view kLoudnormSample =
    "measured_I=0.00:measured_TP=0.00:measured_LRA=0.00:measured_thresh=0.00:offset=0.00";

struct OptionSpec {
  std::string_view name;
  bool value;
};

constexpr std::array<OptionSpec, 71> kOptions = {{
    {"-ss", true},
    {"-t", true},
    {"-i", true},
    {"-f", true},
    {"-safe", true},
    {"-skip_frame", true},
    {"-filter_complex", true},
    {"-vf", true},
    {"-af", true},
    {"-filter", true},
    {"-map", true},
    {"-c", true},
    {"-b", true},
    {"-maxrate", true},
    {"-bufsize", true},
    {"-crf", true},
    {"-preset", true},
    {"-profile", true},
    {"-x265-params", true},
    {"-tag", true},
    {"-q", true},
    {"-rc", true},
    {"-cq", true},
    {"-global_quality", true},
    {"-qp_i", true},
    {"-qp_p", true},
    {"-qp_b", true},
    {"-rc_mode", true},
    {"-qp", true},
    {"-allow_sw", true},
    {"-cpu-used", true},
    {"-row-mt", true},
    {"-deadline", true},
    {"-vendor", true},
    {"-alpha_bits", true},
    {"-quality", true},
    {"-level", true},
    {"-g", true},
    {"-slices", true},
    {"-slicecrc", true},
    {"-compression_level", true},
    {"-compression_algo", true},
    {"-ar", true},
    {"-ac", true},
    {"-id3v2_version", true},
    {"-map_metadata", true},
    {"-map_chapters", true},
    {"-metadata", true},
    {"-fflags", true},
    {"-flags", true},
    {"-movflags", true},
    {"-rf64", true},
    {"-loop", true},
    {"-plays", true},
    {"-pred", true},
    {"-start_number", true},
    {"-pass", true},
    {"-passlogfile", true},
    {"-frames", true},
    {"-update", true},
    {"-fps_mode", true},
    {"-r", true},
    {"-pix_fmt", true},
    {"-avoid_negative_ts", true},
    {"-pat_period", true},
    {"-sdt_period", true},
    {"-vaapi_device", true},
    {"-shortest", false},
    {"-an", false},
    {"-vn", false},
    {"-sn", false},
}};

constexpr std::array<std::string_view, 18> kOutputFormats = {"mp4", "mov",  "matroska", "webm",   "avi",  "mxf",
                                                             "gif", "webp", "apng",     "image2", "ipod", "mp3",
                                                             "wav", "aiff", "flac",     "opus",   "null", "mpegts"};

constexpr std::array<std::string_view, 36> kRefusedFilters = {
    "movie",       "amovie",         "sendcmd",    "asendcmd",     "zmq",       "azmq",       "ladspa",    "lv2",
    "frei0r",      "lensfun",        "drawtext",   "lut1d",        "lut3d",     "haldclut",   "libvmaf",   "signature",
    "psnr",        "ssim",           "vmafmotion", "metadata",     "ametadata", "cover_rect", "find_rect", "sofalizer",
    "libplacebo",  "dnn_processing", "dnn_detect", "dnn_classify", "derain",    "sr",         "ocr",       "qrencode",
    "qrencodesrc", "afir",           "headphone",  "showinfo"};

constexpr std::array<std::string_view, 8> kJobFileExtensions = {"txt", "ts", "srt", "vtt", "ass", "ssa", "trf", "log"};
constexpr std::array<std::string_view, 5> kX265Keys = {"pass", "stats", "log-level", "hdr10-opt", "repeat-headers"};
constexpr std::array<std::string_view, 2> kFixedJobFiles = {"x265.log", "transforms.trf"};

template <size_t N>
bool is_one_of(std::string_view a, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_name_char(char c) { return is_word_char(c) || c == '-'; }

const OptionSpec* find_option(std::string_view name) {
  for (const auto& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

bool is_filter_option(std::string_view base) {
  return base == "-vf" || base == "-af" || base == "-filter" || base == "-filter_complex";
}

// The job types ffmpeg writes with its picture writer when no format is named.
constexpr std::array<std::string_view, 3> kPictureExtensions = {"png", "jpg", "tif"};

// How far a time limit may stand past the step's duration (written decimals),
// and past a file's probed length (the page rounds the length it read).
constexpr double kTimeSlack = 0.0005;
constexpr double kProbedSlack = 0.01;

// One option of a step as the walk met it: its base name, the argument as
// written and its value ("" for a flag).
struct SeenOption {
  std::string_view base;
  std::string_view arg;
  std::string_view value;
};

// A time limit that ends a run within `most` seconds.
bool ends_in_time(std::string_view value, double most) {
  const auto t = parse_decimal(value);
  return t && std::isfinite(*t) && *t >= 0 && *t <= most + kTimeSlack;
}

// How long a generated source may run: the longest of the job's files read so
// far, as probed here, or the fixed ceiling when none has a length.
double generated_length_limit(const StepContext& context, const std::vector<fs::path>& inputs) {
  std::optional<double> longest;
  if (context.length_of) {
    for (const auto& input : inputs) {
      const auto length = context.length_of(input);
      if (length && std::isfinite(*length) && (!longest || *length > *longest)) longest = length;
    }
  }
  return longest ? *longest + kProbedSlack : kGeneratedSourceCeiling;
}

// The value of the last option in options[from, to) whose base name is `base`,
// when that option is written exactly so (no stream): ffmpeg keeps the last
// of a repeated option, and one for a single stream leaves the others free.
std::optional<std::string_view> last_plain(const std::vector<SeenOption>& options, size_t from, size_t to,
                                           std::string_view base) {
  std::optional<std::string_view> value;
  for (size_t k = from; k < to; ++k) {
    if (options[k].base == base) value = options[k].arg == base ? std::optional(options[k].value) : std::nullopt;
  }
  return value;
}

// What the options say about the step's inputs and output, checked once the
// walk is done: a source that never ends by itself (a lavfi graph, a looped
// picture) must be cut, by its own "-t" or the output's "-t", or by a frame
// count for every stream ("-frames" without a stream), within the step's
// duration and within what the job's own files last (`generated_limit`,
// asked only then); and the picture writer writing the job's single file must
// be told to write one file ("-update" "1"), else it reads "%" in the name as
// a frame number.
Status check_step_shape(const std::vector<SeenOption>& options, bool writes_out, std::string_view output_format,
                        const StepContext& context, double duration, const std::function<double()>& generated_limit) {
  // The output's options: those after the last input.
  size_t output_from = 0;
  for (size_t k = 0; k < options.size(); ++k) {
    if (options[k].base == "-i") output_from = k + 1;
  }
  std::string_view update;
  for (size_t k = output_from; k < options.size(); ++k) {
    if (options[k].base == "-update") update = options[k].value;
  }
  std::optional<double> limit;
  const auto most = [&] {
    if (!limit) limit = std::min(duration, generated_limit());
    return *limit;
  };
  const auto cut_in_time = [&](std::optional<std::string_view> t) { return t && ends_in_time(*t, most()); };
  const auto output_cut = [&] {
    if (cut_in_time(last_plain(options, output_from, options.size(), "-t"))) return true;
    const auto frames = last_plain(options, output_from, options.size(), "-frames");
    const auto n = frames ? parse_u64(*frames) : std::nullopt;
    return n && static_cast<double>(*n) <= most() * kMostFramesPerSecond;
  };
  // Each input with the options before it.
  size_t first = 0;
  for (size_t k = 0; k < output_from; ++k) {
    if (options[k].base != "-i") continue;
    bool lavfi = false, looped = false;
    for (size_t j = first; j < k; ++j) {
      const SeenOption& o = options[j];
      if (o.base == "-f" && o.value == "lavfi") lavfi = true;
      if (o.base == "-loop" && o.value != "0") looped = true;
    }
    if ((lavfi || looped) && !cut_in_time(last_plain(options, first, k, "-t")) && !output_cut()) {
      return convert_refused(lavfi ? "source" : "option");
    }
    first = k + 1;
  }
  if (writes_out && !context.sequence) {
    const bool pictures = output_format == "image2" ||
                          (output_format.empty() && is_one_of(std::string_view(context.extension), kPictureExtensions));
    if (pictures && update != "1") return convert_refused("output");
  }
  return ok_status();
}

std::string with_sample_loudness(std::string_view text) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(kLoudnorm, at)) != std::string_view::npos; at = hit + kLoudnorm.size()) {
    out.append(text.substr(at, hit - at));
    out.append(kLoudnormSample);
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

AppError convert_refused(std::string_view reason) {
  return AppError::invalid("Fennlow refused this conversion (" + std::string(reason) + ").");
}

bool check_step_file_name(std::string_view name) {
  if (name.size() > 48) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view stem = name.substr(0, dot);
  if (!std::all_of(stem.begin(), stem.end(), is_name_char)) return false;
  return is_one_of(name.substr(dot + 1), kJobFileExtensions);
}

std::string_view option_base_name(std::string_view arg) {
  const size_t colon = arg.find(':');
  if (colon != std::string_view::npos && colon >= 2) return arg.substr(0, colon);
  return arg;
}

bool mentions_refused_filter(std::string_view text) {
  return has_listed_word(text, [](std::string_view word) { return is_one_of(word, kRefusedFilters); });
}

bool graph_fits_table(std::string_view graph, const ConvertFilterTable& table, bool sources) {
  if (!table.loaded) return false;
  return every_filter(graph, [&](const FilterUse& use) {
    const ConvertFilterRule* rule = table.find(use.name);
    if (rule == nullptr || table.sources.contains(use.name) != sources) return false;
    size_t positional = 0;
    bool named = false;
    for (const auto& option : use.options) {
      if (option.key.empty()) {
        // ffmpeg gives values by position to the filter's first options in
        // order, and none after a named one.
        if (named || ++positional > rule->positional) return false;
        continue;
      }
      named = true;
      if (!rule->options.contains(option.key)) return false;
      if (rule->files.contains(option.key) && !check_step_file_name(option.value)) return false;
    }
    return true;
  });
}

Status check_x265_params(std::string_view value) {
  const AppError refusal = convert_refused("encoder");
  if (value.empty()) return refusal;
  size_t start = 0;
  for (;;) {
    const size_t colon = value.find(':', start);
    const std::string_view piece = value.substr(start, colon == std::string_view::npos ? colon : colon - start);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return refusal;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view rest = piece.substr(eq + 1);
    if (!is_one_of(key, kX265Keys)) return refusal;
    if (key == "stats") {
      if (!check_step_file_name(rest)) return refusal;
    } else if (!std::all_of(rest.begin(), rest.end(), [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
               })) {
      return refusal;
    }
    if (colon == std::string_view::npos) return ok_status();
    start = colon + 1;
  }
}

Result<std::vector<CheckedStep>> check_convert_steps(const std::vector<StepIn>& steps, const StepContext& context,
                                                     std::vector<fs::path>& inputs) {
  const ConvertFilterTable& table = context.table != nullptr ? *context.table : convert_filter_table();
  std::set<std::string, std::less<>> known = context.file_names;
  bool measured = false;
  std::vector<CheckedStep> out;
  out.reserve(steps.size());
  for (size_t s = 0; s < steps.size(); ++s) {
    const StepIn& step = steps[s];
    const auto& args = step.args;
    // 1: size.
    if (args.empty() || args.size() > kMaxArgs || !std::isfinite(step.duration) || step.duration < 0 ||
        !std::isfinite(step.weight)) {
      return convert_refused("size");
    }
    for (const auto& a : args) {
      if (a.size() > kMaxArgBytes) return convert_refused("size");
    }
    CheckedStep checked;
    // 2: options; the last argument is the output.
    const size_t last = args.size() - 1;
    std::string pending_input;  // "lavfi" or "concat", for the next "-i"
    std::string output_format;
    std::vector<SeenOption> seen;
    for (size_t i = 0; i < last;) {
      const std::string_view base = option_base_name(args[i]);
      const OptionSpec* spec = find_option(base);
      if (spec == nullptr) return convert_refused("option");
      if (!spec->value) {
        seen.push_back({base, args[i], {}});
        i += 1;
        continue;
      }
      if (i + 1 == last) return convert_refused("output");
      const std::string& v = args[i + 1];
      seen.push_back({base, args[i], v});
      if (v.find(kOut) != std::string::npos) return convert_refused("option");
      if (v.find(kLoudnorm) != std::string::npos && (base == "-vf" || !is_filter_option(base))) {
        return convert_refused("option");
      }
      if (base == "-f") {
        const bool before_input = std::find(args.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                                            args.begin() + static_cast<std::ptrdiff_t>(last),
                                            "-i") != args.begin() + static_cast<std::ptrdiff_t>(last);
        if (before_input) {
          if (v != "lavfi" && v != "concat") return convert_refused("format");
          pending_input = v;
        } else {
          if (!is_one_of(std::string_view(v), kOutputFormats)) return convert_refused("format");
          output_format = v;
        }
      } else if (base == "-i") {
        if (pending_input == "lavfi") {
          if (mentions_refused_filter(v) || has_url_scheme(v) || v.find("file") != std::string::npos ||
              !graph_fits_table(v, table, true)) {
            return convert_refused("source");
          }
        } else if (pending_input == "concat") {
          if (!check_step_file_name(v) || !context.list_files.contains(v)) return convert_refused("list");
          checked.list_inputs.push_back(i + 1);
        } else if (check_step_file_name(v)) {
          if (!known.contains(v)) return convert_refused("input");
          checked.inputs.push_back(StepInput{i + 1, fs::path(v), true});
        } else {
          if (has_url_scheme(v)) return convert_refused("input");
          FEN_TRY(path, context.check_read(v));
          // A named pipe or a device would hold ffmpeg waiting for bytes that never come.
          FEN_CHECK(require_regular_file(path));
          // Read by content too: a playlist or list under a media name would
          // have ffmpeg open files nobody granted.
          if (is_list_of_files(path)) return convert_refused("input");
          inputs.push_back(path);
          checked.inputs.push_back(StepInput{i + 1, path, false});
        }
        pending_input.clear();
      } else if (base == "-r") {
        if (!std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '/'; })) {
          return convert_refused("value");
        }
      } else if (is_filter_option(base)) {
        if (v.size() > kMaxArgBytes || mentions_refused_filter(v) ||
            !graph_fits_table(with_sample_loudness(v), table, false)) {
          return convert_refused("filter");
        }
      } else if (base == "-metadata") {
        if (v.size() > kMaxMetadata) return convert_refused("metadata");
      } else if (base == "-passlogfile") {
        if (v.empty() || v.size() > 32 || !std::all_of(v.begin(), v.end(), is_name_char)) {
          return convert_refused("pass");
        }
      } else if (base == "-x265-params") {
        FEN_CHECK(check_x265_params(v));
      } else if (base == "-vaapi_device") {
        if (v != "/dev/dri/renderD128") return convert_refused("device");
      } else if (v.size() > kMaxPlainValue || v.find('/') != std::string::npos || v.find('\\') != std::string::npos) {
        return convert_refused("value");
      }
      i += 2;
    }
    // 3: the output.
    const std::string& output = args[last];
    if (output == "-") {
      if (output_format != "null") return convert_refused("output");
    } else if (output != kOut) {
      if (!check_step_file_name(output)) return convert_refused("output");
      known.insert(output);
    }
    for (const auto f : kFixedJobFiles) known.insert(std::string(f));
    FEN_CHECK(check_step_shape(seen, output == kOut, output_format, context, step.duration,
                               [&] { return generated_length_limit(context, inputs); }));
    // 4-5: the loudness measurement and its use.
    if (step.measure && *step.measure != "loudness") return convert_refused("step");
    const bool uses_loudness = std::any_of(args.begin(), args.end(),
                                           [](const std::string& a) { return a.find(kLoudnorm) != std::string::npos; });
    if (uses_loudness && !measured) return convert_refused("loudness");
    // 6: only the last step writes the output.
    if ((output == kOut) != (s + 1 == steps.size())) return convert_refused("output");
    // 7.
    checked.label = first_code_points(step.label, 60);
    checked.args = args;
    checked.duration = step.duration;
    checked.weight = std::max(step.weight, 0.0);
    checked.measure = step.measure.has_value();
    if (checked.measure) measured = true;
    out.push_back(std::move(checked));
  }
  return out;
}

}  // namespace fennlow
