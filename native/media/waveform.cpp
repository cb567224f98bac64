#include "media/waveform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "base/numbers.h"
#include "core/held_file.h"
#include "media/pcm.h"
#include "media/probe.h"
#include "media/probe_cache.h"
#include "media/sidecar.h"
#include "media/slots.h"

namespace fennlow {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "ffmpeg's f32le samples are read as they are");

namespace {

// The largest pipe an unprivileged process gets by default.
constexpr int kWaveformPipeBytes = 1024 * 1024;

// Reads up to `n` bytes at `pos`; fewer at the file's end or on an error.
std::string read_at(int fd, uint64_t pos, size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(pos + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return out;
}

uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8) | static_cast<uint8_t>(b[at + 3]);
}

// The boxes within `b` (an MP4 box's body): each one's type and body.
template <class F>
void each_box(std::string_view b, F&& f) {
  for (size_t at = 0; at + 8 <= b.size();) {
    uint64_t size = be32(b, at);
    size_t header = 8;
    if (size == 1 && at + 16 <= b.size()) {
      size = (uint64_t{be32(b, at + 8)} << 32) | be32(b, at + 12);
      header = 16;
    }
    if (size == 0) size = b.size() - at;
    if (size < header || size > b.size() - at) return;
    f(b.substr(at + 4, 4), b.substr(at + header, size - header));
    at += size;
  }
}

// An MP4 file's tracks hold sound and no picture: every handler of its movie's tracks is read.
bool mp4_sound_only(int fd, uint64_t file_size) {
  constexpr uint64_t kMaxMovie = 16 << 20;
  uint64_t at = 0;
  for (int boxes = 0; boxes < 64 && at + 8 <= file_size; ++boxes) {
    const std::string header = read_at(fd, at, 16);
    if (header.size() < 8) return false;
    uint64_t size = be32(header, 0);
    size_t head = 8;
    if (size == 1 && header.size() == 16) {
      size = (uint64_t{be32(header, 8)} << 32) | be32(header, 12);
      head = 16;
    }
    if (size == 0) size = file_size - at;
    if (size < head || size > file_size - at) return false;
    if (header.compare(4, 4, "moov") == 0) {
      if (size > kMaxMovie) return false;
      const std::string movie = read_at(fd, at + head, static_cast<size_t>(size - head));
      if (movie.size() != size - head) return false;
      bool sound = false, other = false;
      each_box(movie, [&](std::string_view type, std::string_view trak) {
        if (type != "trak") return;
        std::string_view handler;
        each_box(trak, [&](std::string_view t, std::string_view mdia) {
          if (t != "mdia") return;
          each_box(mdia, [&](std::string_view h, std::string_view hdlr) {
            if (h == "hdlr" && hdlr.size() >= 12) handler = hdlr.substr(8, 4);
          });
        });
        if (handler == "soun") sound = true;
        // Text, chapters and timecodes draw nothing, but only a picture-free list is trusted.
        else if (handler != "text" && handler != "sbtl" && handler != "tmcd")
          other = true;
      });
      return sound && !other;
    }
    at += size;
  }
  return false;
}

// An Ogg file whose streams (the pages that begin them, all at its start) are all sound.
bool ogg_sound_only(std::string_view b) {
  bool sound = false;
  for (size_t at = 0; at + 27 <= b.size() && b.compare(at, 4, "OggS") == 0;) {
    if (!(static_cast<uint8_t>(b[at + 5]) & 2)) return sound;  // past the streams' first pages
    const size_t segments = static_cast<uint8_t>(b[at + 26]);
    if (at + 27 + segments > b.size()) return false;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += static_cast<uint8_t>(b[at + 27 + i]);
    const std::string_view packet = b.substr(at + 27 + segments, std::min(body, b.size() - (at + 27 + segments)));
    const bool known = packet.starts_with("\x01vorbis") || packet.starts_with("OpusHead") ||
                       packet.starts_with(
                           "\x7f"
                           "FLAC") ||
                       packet.starts_with("Speex   ");
    if (!known) return false;
    sound = true;
    at += 27 + segments + body;
  }
  return false;
}

// Whether the file is of a kind that holds sound and never a moving picture (a cover picture is
// none: the probe names such a file sound), told from its first bytes and, for MP4, its track
// list. Such a file's peaks count from its own start, with no probe to say so.
bool sound_only(const HeldFile& file) {
  const int fd = file.fd();
  const std::string b = read_at(fd, 0, 64 * 1024);
  const auto at = [&](size_t i, std::string_view tag) {
    return b.size() >= i + tag.size() && b.compare(i, tag.size(), tag) == 0;
  };
  if ((at(0, "RIFF") && at(8, "WAVE")) || (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) || at(0, "fLaC") ||
      at(0, "ID3")) {
    return true;
  }
  if (b.size() >= 2 && static_cast<uint8_t>(b[0]) == 0xFF && (static_cast<uint8_t>(b[1]) & 0xE0) == 0xE0) {
    return true;  // MPEG audio or ADTS frames
  }
  if (at(0, "OggS")) return ogg_sound_only(b);
  if (at(4, "ftyp")) return mp4_sound_only(fd, file.size());
  return false;
}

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

namespace {

// A sample's magnitude, up to 1 (0 where it is not finite), as the bits of that float:
// non-negative floats order as their bits do, so a bucket's peak is an integer maximum, which
// the compiler makes a tight loop of.
uint32_t magnitude_bits(uint32_t bits) {
  const uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) return 0;   // infinite or not a number
  return std::min(magnitude, 0x3f800000u);  // 1.0f
}

}  // namespace

void PeakMeter::close_bucket() {
  peaks_.push_back(std::round(peak_ * 1000.0f) / 1000.0f);
  peak_ = 0;
  in_bucket_ = 0;
}

void PeakMeter::feed(std::string_view bytes) {
  // A sample split between two pieces is joined first.
  while (carried_ > 0 && !bytes.empty()) {
    carry_[carried_++] = bytes.front();
    bytes.remove_prefix(1);
    if (carried_ == 4) {
      uint32_t bits;
      std::memcpy(&bits, carry_, 4);
      peak_ = std::bit_cast<float>(std::max(std::bit_cast<uint32_t>(peak_), magnitude_bits(bits)));
      if (++in_bucket_ == bucket_) close_bucket();
      carried_ = 0;
    }
  }
  const char* at = bytes.data();
  for (size_t left = bytes.size() / 4; left > 0;) {
    const size_t take = std::min<size_t>(left, bucket_ - in_bucket_);
    uint32_t top = std::bit_cast<uint32_t>(peak_);
    for (size_t i = 0; i < take; ++i) {
      uint32_t bits;
      std::memcpy(&bits, at + 4 * i, 4);
      top = std::max(top, magnitude_bits(bits));
    }
    peak_ = std::bit_cast<float>(top);
    at += 4 * take;
    left -= take;
    in_bucket_ += static_cast<uint32_t>(take);
    if (in_bucket_ == bucket_) close_bucket();
  }
  for (size_t i = bytes.size() / 4 * 4; i < bytes.size(); ++i) carry_[carried_++] = bytes[i];
}

std::vector<float> PeakMeter::finish() {
  if (in_bucket_ > 0) close_bucket();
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

namespace {

// The waveform of the held file, kept under its fingerprint only if the file read was that
// content, unchanged, throughout.
Result<Json> held_waveform(Runtime& runtime, const fs::path& cache_dir, const HeldFile& media, uint32_t rate,
                           CancelSignal* cancel) {
  // A record kept from this very file's probe (its import's) names its content and says where
  // its picture starts: neither needs reading again.
  std::optional<ProbeRecord> record = kept_probe(media);
  std::string hash;
  if (record) {
    hash = record->hash;
  } else {
    FEN_TRY(fingerprint, file_fingerprint(media));
    hash = std::move(fingerprint.hash);
  }
  const fs::path folder = cache_dir / "waveforms";
  const fs::path cache_file = folder / waveform_cache_name(hash, rate);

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
  // late), from where the picture starts. A file ffprobe cannot read is read from its start, and
  // so is a file of sound alone, which needs no probe to say so.
  double lead = 0;
  if (record) {
    lead = first_picture(*record);
  } else if (!sound_only(media)) {
    auto probed = shared_probe(media, runtime, cancel);
    if (cancel != nullptr && cancel->is_cancelled()) return AppError::cancelled();
    if (probed) lead = first_picture(*probed);
    if (!probed && is_file_changed(probed.error())) return probed.error();
  }

  const auto slot = acquire_media_slot(cancel);
  if (!slot) return AppError::cancelled();
  FEN_TRY(command, sidecar_command("ffmpeg"));
  SoundRead read;
  read.rate = PeakMeter::kSampleRate;
  if (lead > 0) read.start = lead;
  // The held file, whatever its name leads to meanwhile.
  command.args = placed_sound_arguments(media.input(), read);
  command.err = ChildOutput::Null;
  FEN_TRY(child, ChildProcess::spawn(command));
  PeakMeter meter(rate);
  ChildRun run;
  // ffmpeg decodes far faster than the sound plays: a 64 KiB pipe fills within the reader's rest
  // and stalls it. As for decode_pcm, the pipe is made as large as anyone may have, each read
  // takes all of it, and the reader rests only while the pipe fills slowly.
  const int pipe_bytes = ::fcntl(child.out_fd(), F_SETPIPE_SZ, kWaveformPipeBytes);
  const int got_pipe = pipe_bytes > 0 ? pipe_bytes : ::fcntl(child.out_fd(), F_GETPIPE_SZ);
  run.out_chunk = kWaveformPipeBytes;
  run.small_piece = got_pipe > 0 ? static_cast<size_t>(got_pipe) / 4 : 16 * 1024;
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
  // Peaks, and a failure, count only if they are of the file of `hash`, unchanged throughout.
  FEN_CHECK(media.check());
  if (!outcome.exit.success()) return AppError::ffmpeg("couldn't read the sound");
  const Json peaks = peaks_json(meter.finish());
  FEN_CHECK(write_cache(cache_file, dump_json(peaks)));
  // Peaks of an earlier count are never read again.
  std::error_code gone;
  for (uint32_t v = 1; v < kWaveformVersion; ++v) {
    fs::remove(folder / waveform_cache_name(hash, rate, v), gone);
  }
  return peaks;
}

}  // namespace

Result<Json> waveform(Runtime& runtime, const fs::path& cache_dir, const fs::path& path, uint32_t peaks_per_second,
                      CancelSignal* cancel) {
  const uint32_t rate = waveform_rate(peaks_per_second);
  return with_held_file(path,
                        [&](const HeldFile& media) { return held_waveform(runtime, cache_dir, media, rate, cancel); });
}

}  // namespace fennlow
