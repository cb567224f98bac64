#include "media/waveform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/numbers.h"
#include "media/pcm.h"
#include "media/probe.h"
#include "media/probe_cache.h"
#include "media/sidecar.h"
#include "media/slots.h"

namespace fennlow {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "ffmpeg's f32le samples are read as they are");

namespace {

std::optional<std::string> read_cache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// A plain write: a reader that meets a half-written file finds it malformed and decodes again.
Status write_cache(const fs::path& file, std::string_view text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return io_error_value(ec);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_error_from_errno(errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return io_error_from_errno(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return io_error_from_errno(errno);
  return ok_status();
}

}  // namespace

uint32_t waveform_rate(uint32_t peaks_per_second) { return std::clamp<uint32_t>(peaks_per_second, 1, 200); }

std::string waveform_cache_name(std::string_view hash, uint32_t rate, uint32_t version) {
  std::string name(hash);
  name += "-" + std::to_string(rate);
  // The first peaks were counted from the first sound sample and named without a version.
  if (version > 1) name += "-v" + std::to_string(version);
  return name + ".json";
}

void PeakMeter::sample(float v) {
  const float magnitude = std::isfinite(v) ? std::min(std::fabs(v), 1.0f) : 0.0f;
  peak_ = std::max(peak_, magnitude);
  if (++in_bucket_ == bucket_) {
    peaks_.push_back(std::round(peak_ * 1000.0f) / 1000.0f);
    peak_ = 0;
    in_bucket_ = 0;
  }
}

void PeakMeter::feed(std::string_view bytes) {
  float v;
  // A sample split between two pieces is joined first.
  while (carried_ > 0 && !bytes.empty()) {
    carry_[carried_++] = bytes.front();
    bytes.remove_prefix(1);
    if (carried_ == 4) {
      std::memcpy(&v, carry_, 4);
      sample(v);
      carried_ = 0;
    }
  }
  const size_t whole = bytes.size() / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) {
    std::memcpy(&v, bytes.data() + i, 4);
    sample(v);
  }
  for (size_t i = whole; i < bytes.size(); ++i) carry_[carried_++] = bytes[i];
}

std::vector<float> PeakMeter::finish() {
  if (in_bucket_ > 0) {
    peaks_.push_back(std::round(peak_ * 1000.0f) / 1000.0f);
    in_bucket_ = 0;
    peak_ = 0;
  }
  return std::move(peaks_);
}

Json peaks_json(const std::vector<float>& peaks) {
  Json out = Json::array();
  for (float p : peaks) {
    // The JSON writer prints doubles: hand it the double of the float's shortest
    // text, which it prints back as that text (with ".0" for whole numbers).
    out.push_back(parse_decimal(shortest_decimal(p)).value_or(static_cast<double>(p)));
  }
  return out;
}

std::chrono::milliseconds waveform_time_limit(uint64_t decoded_bytes) {
  // Mono 32-bit samples at 8000 per second.
  return media_time_limit(static_cast<double>(decoded_bytes) / (4.0 * PeakMeter::kSampleRate), 40);
}

Result<Json> waveform(Runtime& runtime, const fs::path& cache_dir, const fs::path& path, uint32_t peaks_per_second,
                      CancelSignal* cancel) {
  FEN_TRY(fingerprint, file_fingerprint(path));
  const uint32_t rate = waveform_rate(peaks_per_second);
  const fs::path folder = cache_dir / "waveforms";
  const fs::path cache_file = folder / waveform_cache_name(fingerprint.hash, rate);

  if (auto text = read_cache(cache_file)) {
    auto cached = parse_json(*text);
    // Numbers beyond a 32-bit float are none that this program wrote.
    const auto is_peak = [](const Json& v) {
      return v.is_number() && std::fabs(v.get<double>()) <= std::numeric_limits<float>::max();
    };
    if (cached && cached->is_array() && std::all_of(cached->begin(), cached->end(), is_peak)) {
      std::vector<float> peaks;
      for (const Json& v : *cached) peaks.push_back(static_cast<float>(v.get<double>()));
      return peaks_json(peaks);
    }
  }

  // The peaks count from the first picture, as clips' source times do: the sound is read as the
  // viewer's decoder reads it (from the file's start time, silence before a sound that starts
  // late), from where the picture starts. A file ffprobe cannot read is read from its start.
  auto record = shared_probe(path, runtime, cancel);
  if (cancel != nullptr && cancel->is_cancelled()) return AppError::cancelled();
  const double lead = record ? first_picture(*record) : 0;

  const auto slot = acquire_media_slot(cancel);
  if (!slot) return AppError::cancelled();
  FEN_TRY(command, sidecar_command("ffmpeg"));
  FEN_TRY(input, file_input(path));
  SoundRead read;
  read.rate = PeakMeter::kSampleRate;
  if (lead > 0) read.start = lead;
  command.args = placed_sound_arguments(input.name, read);
  command.err = ChildOutput::Null;
  FEN_TRY(child, ChildProcess::spawn(command));
  PeakMeter meter(rate);
  ChildRun run;
  run.out_chunk = 64 * 1024;
  run.gather = kGatherOutput;
  // The whole sound is decoded, at forty times real time or more: the limit
  // grows with the sound read so far, so no second run has to measure it first.
  const auto started = std::chrono::steady_clock::now();
  auto limit = waveform_time_limit(0);
  uint64_t bytes = 0;
  run.on_out = [&](std::string_view piece) {
    meter.feed(piece);
    bytes += piece.size();
    limit = waveform_time_limit(bytes);
    run.deadline = started + limit;
    return true;
  };
  run.cancel = cancel;
  run.deadline = started + limit;
  FEN_TRY(outcome, serve_child(child, run));
  if (auto stopped = run_end_error(outcome.end, limit)) return *stopped;
  if (!outcome.exit.success()) return AppError::ffmpeg("couldn't read the sound");
  const Json peaks = peaks_json(meter.finish());
  FEN_CHECK(write_cache(cache_file, dump_json(peaks)));
  // Peaks of an earlier count are never read again.
  std::error_code gone;
  for (uint32_t v = 1; v < kWaveformVersion; ++v) {
    fs::remove(folder / waveform_cache_name(fingerprint.hash, rate, v), gone);
  }
  return peaks;
}

}  // namespace fennlow
