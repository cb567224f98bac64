#include "core/output_watch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "base/json.h"
#include "base/numbers.h"
#include "core/sidecar.h"
#include "core/stream_ends.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {
std::atomic<uint64_t> output_slack{kOutputSlackBytes};
std::atomic<uint64_t> disk_margin{kDiskMarginBytes};

// A quarter byte a pixel is what a high-quality intermediate codec takes; the
// cap's fourfold room reaches the heaviest we write (4444 XQ, a byte a pixel),
// not raw pictures. Sound is counted as 32-bit samples.
constexpr double kBytesPerPixel = 0.25;
constexpr double kBytesPerSample = 4;
// What a job asks to make is counted with a quarter more (containers' own
// bytes, an encoder that writes a little over the raw pictures of noise), and
// its sound as 64-bit samples, the widest ffmpeg writes.
constexpr double kMadeMargin = 1.25;
constexpr double kMadeBytesPerSample = 8;
// Frame rates and sound beyond these are no footage's.
constexpr double kMostFrameRate = 120;
constexpr uint64_t kMostChannels = 64;
constexpr double kMostSampleRate = 384000;

uint64_t to_bytes(double bytes) {
  if (!(bytes > 0)) return 0;
  if (bytes >= 1.8e19) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bytes);
}

// A number ffprobe writes as a JSON number or as text ("2.000000", "44100").
std::optional<double> number_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  std::optional<double> v;
  if (it->is_number()) v = it->get<double>();
  if (it->is_string()) v = parse_decimal(trim_space(it->get_ref<const std::string&>()));
  if (!v || !std::isfinite(*v) || *v <= 0) return std::nullopt;
  return v;
}

// A rate as ffprobe writes it ("30000/1001"); 0 for "0/0" and the like.
double rate_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  const size_t slash = text.find('/');
  const auto num = parse_decimal(text.substr(0, slash));
  const auto den = slash == std::string::npos ? std::optional<double>(1) : parse_decimal(text.substr(slash + 1));
  if (!num || !den || !(*den > 0) || !std::isfinite(*num / *den) || *num <= 0) return 0;
  return *num / *den;
}

// A time as ffprobe writes it ("-0.021333", "0.000000"); any finite value.
std::optional<double> time_of(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto v = parse_decimal(trim_space(it->get_ref<const std::string&>()));
  return v && std::isfinite(*v) ? v : std::nullopt;
}

// Where a read of a file's last packets begins: a second before its end.
constexpr double kEndReadMargin = 1.0;

}  // namespace

void set_output_limits(uint64_t slack_bytes, uint64_t disk_margin_bytes) {
  output_slack = slack_bytes;
  disk_margin = disk_margin_bytes;
}

InputFacts probe_input_facts(const fs::path& file, bool read_ends) {
  InputFacts facts;
  struct stat st;
  // A named pipe or a device would hold ffprobe waiting for bytes that never come.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return facts;
  auto input = file_input(file);
  if (!input.ok()) return facts;
  std::vector<std::string> args{"-v",
                                "error",
                                "-show_entries",
                                "format=duration,start_time:stream=index,codec_type,start_time,duration,width,"
                                "height,avg_frame_rate,r_frame_rate,channels,sample_rate:stream_disposition="
                                "attached_pic",
                                "-of",
                                "json"};
  const fs::path& name = input.value().name;
  for (auto& a : file_input_args(name)) args.push_back(std::move(a));
  auto out = run_sidecar("ffprobe", args, media_time_limit());
  const auto report = out.ok() ? parse_json(out.value()) : std::nullopt;
  if (!report || !report->is_object()) return facts;
  const Json format = report->value("format", Json::object());
  double file_start = 0;
  if (format.is_object()) {
    facts.length = number_of(format, "duration");
    file_start = time_of(format, "start_time").value_or(0);
  }
  const Json streams = report->value("streams", Json::array());
  if (!streams.is_array()) return facts;
  std::optional<double> longest;
  // Each picture and sound stream: whether it is a picture, where it starts,
  // and where it ends when its header says.
  struct Lying {
    bool picture;
    double start;
    std::optional<double> end;
  };
  std::map<int64_t, Lying> lying;
  for (const auto& stream : streams) {
    if (!stream.is_object()) continue;
    const auto length = number_of(stream, "duration");
    if (length && (!longest || *length > *longest)) longest = length;
    const std::string kind = stream.value("codec_type", std::string());
    const Json disposition = stream.value("disposition", Json::object());
    const bool cover = disposition.is_object() && disposition.value("attached_pic", 0) != 0;
    const auto index = stream.find("index");
    if ((kind == "video" && !cover) || kind == "audio") {
      if (index != stream.end() && index->is_number_integer()) {
        const double start = time_of(stream, "start_time").value_or(file_start) - file_start;
        lying[index->get<int64_t>()] = {kind == "video", start,
                                        length ? std::optional<double>(start + *length) : std::nullopt};
      }
    }
    if (kind == "video") {
      const double w = number_of(stream, "width").value_or(0), h = number_of(stream, "height").value_or(0);
      const double pixels = std::min(w * h, static_cast<double>(kMaxPicturePixels));
      facts.pixels = std::max(facts.pixels, static_cast<uint64_t>(pixels));
      double rate = rate_of(stream, "avg_frame_rate");
      if (!(rate > 0)) rate = rate_of(stream, "r_frame_rate");
      facts.frame_rate = std::max(facts.frame_rate, std::min(rate, kMostFrameRate));
    } else if (kind == "audio") {
      const double channels = std::min(number_of(stream, "channels").value_or(0), double(kMostChannels));
      facts.channels = std::max(facts.channels, static_cast<uint64_t>(channels));
      facts.sample_rate =
          std::max(facts.sample_rate, std::min(number_of(stream, "sample_rate").value_or(0), kMostSampleRate));
    }
  }
  if (!facts.length) facts.length = longest;
  if (read_ends && std::any_of(lying.begin(), lying.end(), [](const auto& l) { return !l.second.end; })) {
    // From a little before the file's end; a stream whose last packets come
    // earlier than that (a picture that stops before the sound) is found in a
    // read of the whole file.
    const RunWatch watch{nullptr, media_time_limit()};
    TailRead tail;
    if (facts.length) tail.from = file_start + std::max(0.0, *facts.length - kEndReadMargin);
    auto ends = read_packet_ends(name, tail, watch);
    const auto all_found = [&] {
      return std::all_of(lying.begin(), lying.end(),
                         [&](const auto& l) { return l.second.end || ends.value().contains(l.first); });
    };
    if (ends.ok() && tail.from && !all_found()) ends = read_packet_ends(name, TailRead{}, watch);
    if (ends.ok()) {
      for (auto& [index, l] : lying) {
        const auto it = ends.value().find(index);
        if (l.end || it == ends.value().end()) continue;
        const auto end = std::max(it->second.timed.value_or(-INFINITY), it->second.untimed.value_or(-INFINITY));
        if (std::isfinite(end)) l.end = end - file_start;
      }
    }
  }
  for (const auto& [index, l] : lying) {
    // What no header or packet tells is taken to last as long as the file.
    const std::optional<double> end = l.end ? l.end : facts.length;
    if (!end) continue;
    auto& span = l.picture ? facts.picture : facts.sound;
    if (!span) span = StreamSpan{l.start, *end};
    span->start = std::min(span->start, l.start);
    span->end = std::max(span->end, *end);
  }
  return facts;
}

OutputBounds output_bounds_of(const std::vector<InputFacts>& facts, uint64_t input_bytes, double slowest,
                              double floor) {
  OutputBounds bounds;
  bounds.input_bytes = input_bytes;
  double media = 0;
  bounds.unknown_length = facts.empty();
  for (const auto& f : facts) {
    bounds.most.pixels = std::max(bounds.most.pixels, f.pixels);
    bounds.most.frame_rate = std::max(bounds.most.frame_rate, f.frame_rate);
    bounds.most.channels = std::max(bounds.most.channels, f.channels);
    bounds.most.sample_rate = std::max(bounds.most.sample_rate, f.sample_rate);
    if (!f.length) {
      bounds.unknown_length = true;
      continue;
    }
    bounds.lasting += *f.length;
    media += *f.length * (static_cast<double>(f.pixels) * f.frame_rate * kBytesPerPixel +
                          static_cast<double>(f.channels) * f.sample_rate * kBytesPerSample);
  }
  bounds.media_bytes = to_bytes(media);
  bounds.seconds = bounds.lasting * std::max(slowest, 1.0);
  if (bounds.unknown_length) bounds.seconds = std::max(bounds.seconds, kUnknownLengthCeiling);
  bounds.seconds = std::max(bounds.seconds, floor);
  return bounds;
}

OutputBounds output_bounds(const std::vector<fs::path>& inputs, double slowest, double floor) {
  // Each file is read once, however often the job uses it; what a file can
  // make counts once too (a clip opened for its pictures and again for its
  // sound is one clip), while its length counts each use.
  std::map<fs::path, InputFacts> known;
  std::vector<InputFacts> facts;
  facts.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto it = known.find(input);
    if (it == known.end()) it = known.emplace(input, probe_input_facts(input)).first;
    facts.push_back(it->second);
  }
  OutputBounds bounds = output_bounds_of(facts, input_bytes(inputs), slowest, floor);
  std::vector<InputFacts> once;
  for (const auto& [path, f] : known) once.push_back(f);
  bounds.media_bytes = output_bounds_of(once, 0, slowest).media_bytes;
  return bounds;
}

std::optional<uint64_t> bytes_made_by(const OutputShape& job, const OutputBounds& inputs, double slowest) {
  std::optional<double> seconds = job.seconds;
  if (!seconds && !job.endless && !inputs.unknown_length) {
    seconds = inputs.lasting * (job.stretches_time ? std::max(slowest, 1.0) : 1.0);
  }
  if (!seconds && !job.frames) return std::nullopt;
  double rate = std::max(job.frame_rate, inputs.most.frame_rate);
  if (!(rate > 0)) rate = kMostFrameRate;
  // A frame begun at the last instant, and one more for rounding.
  double frames = seconds ? std::ceil(*seconds * rate) + 2 : 0;
  if (job.frames) frames = seconds ? std::min(frames, static_cast<double>(*job.frames)) : *job.frames;
  const double pixels = static_cast<double>(std::max(job.pixels, inputs.most.pixels));
  const double pixel_bytes = job.bytes_per_pixel > 0 ? job.bytes_per_pixel : kUnknownPixelBytes;
  double channels = static_cast<double>(std::max(job.channels, inputs.most.channels));
  double sample_rate = std::max(job.sample_rate, inputs.most.sample_rate);
  if (channels > 0 && !(sample_rate > 0)) sample_rate = 48000;
  if (sample_rate > 0 && !(channels > 0)) channels = 2;
  const double sound_seconds = seconds ? *seconds : frames / rate;
  return to_bytes(frames * pixels * pixel_bytes + sound_seconds * sample_rate * channels * kMadeBytesPerSample);
}

uint64_t output_size_cap(std::optional<double> estimate, const OutputBounds& bounds) {
  double expected = static_cast<double>(std::max(bounds.input_bytes, bounds.media_bytes));
  if (estimate && std::isfinite(*estimate)) {
    expected = std::max(static_cast<double>(bounds.input_bytes), std::min(*estimate, expected));
  }
  const double slack = static_cast<double>(output_slack.load());
  uint64_t cap = to_bytes(expected * 4 + slack);
  if (bounds.made_bytes) cap = std::max(cap, to_bytes(static_cast<double>(*bounds.made_bytes) * kMadeMargin + slack));
  return cap;
}

double output_time_limit(const OutputBounds& bounds, const OutputShape& job) {
  double longest = bounds.seconds;
  if (job.seconds) longest = std::max(longest, *job.seconds);
  if (job.frames) {
    // At the highest rate named or read: the shortest its frames can last.
    const double rate = std::max(job.frame_rate, bounds.most.frame_rate);
    if (rate > 0) longest = std::max(longest, static_cast<double>(*job.frames) / rate);
  }
  return longest * 1.25 + 30;
}

uint64_t input_bytes(const std::vector<fs::path>& inputs) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t total = 0;
  for (const auto& input : inputs) {
    struct stat st;
    if (::stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second) {
      continue;
    }
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

namespace {

// The bytes of the regular files under `folder`; links are not followed (a
// job's inputs are read through links in its folder).
uint64_t bytes_under(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular || e) continue;
    const uint64_t size = it->file_size(e);
    if (!e) total += size;
  }
  return total;
}

}  // namespace

uint64_t OutputWatch::folder_bytes() {
  const auto began = std::chrono::steady_clock::now();
  if (began < next_sum_) return folders_;
  uint64_t side = 0;
  for (const auto& folder : side_) side += bytes_under(folder);
  // What lay there before the run (the job's lists, its pictures) is not its writing.
  if (!side_before_) side_before_ = side;
  folders_ = (side > *side_before_ ? side - *side_before_ : 0) + (folder_ ? bytes_under(path_) : 0);
  const auto ended = std::chrono::steady_clock::now();
  next_sum_ = ended + (ended - began) * 9;
  return folders_;
}

std::optional<AppError> OutputWatch::check() {
  if (stopped_) return stopped_;
  std::vector<fs::path> disks{folder_ ? path_ : path_.parent_path()};
  disks.insert(disks.end(), side_.begin(), side_.end());
  for (const auto& where : disks) {
    struct statvfs disk;
    // A file system of no blocks at all (a system folder's, some network
    // ones') states no size, so it is never nearly full.
    if (::statvfs(where.c_str(), &disk) == 0 && disk.f_blocks > 0 &&
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < disk_margin.load()) {
      stopped_ = AppError::ffmpeg("the disk is nearly full");
    }
  }
  if (!cap_) return stopped_;
  uint64_t total = folder_bytes();
  struct stat st;
  if (!folder_ && ::stat(path_.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  if (total > *cap_) stopped_ = AppError::ffmpeg("the file grew far beyond its expected size");
  return stopped_;
}

std::optional<AppError> OutputWatch::check(const FfmpegProgress& sample) {
  if (!stopped_ && longest_ && std::isfinite(sample.out_time) && sample.out_time > *longest_) {
    stopped_ = AppError::ffmpeg("the output ran far longer than its files allow");
  }
  return check();
}

std::optional<AppError> OutputWatch::check_at_end() {
  next_sum_ = {};
  return check();
}

}  // namespace fennlow
