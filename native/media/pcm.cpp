#include "media/pcm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/numbers.h"
#include "media/probe.h"
#include "media/sidecar.h"
#include "media/slots.h"

namespace fennlow {

namespace {

std::string four_decimals(double v) { return fixed_decimal(v, 4); }

// The largest pipe an unprivileged process gets by default.
constexpr int kPipeBytes = 1024 * 1024;

// Asks for the answer's memory in huge pages: the samples fill it page by
// page, and a fault per 4 KiB page of a minute of sound costs more than the
// copying itself on some virtual machines. Only advice; nothing fails.
void advise_huge_pages(std::vector<char>& buffer) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  const uintptr_t end = begin + buffer.capacity();
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  if (end > first + page) ::madvise(reinterpret_cast<void*>(first), (end - first) & ~(page - 1), MADV_HUGEPAGE);
}

}  // namespace

PcmSettings pcm_settings(const PcmRequest& request) {
  PcmSettings s;
  s.rate = std::clamp<uint32_t>(request.sample_rate, 4000, 96000);
  s.channels = std::clamp<uint32_t>(request.channels.value_or(1), 1, 2);
  if (request.duration && std::isfinite(*request.duration) && *request.duration > 0) {
    s.length = std::min(*request.duration, 3600.0);
  }
  if (request.start && std::isfinite(*request.start) && *request.start > 0) s.start = request.start;
  return s;
}

// The page places the samples as counting from the file's start time, silence
// included where the sound starts later than the window (or than the picture).
// Raw samples carry no times, so a gap before the first sound is padded here.
// An MPEG stream read without its picture counts from its own first sound
// packet, unless the opening's times are moved: moved on by a second (and
// trimmed back), every container counts from the file's start time.
constexpr const char* kPlacedSound =
    "atrim=start=1,asetpts=PTS-1/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0";

std::vector<std::string> placed_sound_arguments(const std::filesystem::path& path, const SoundRead& read) {
  std::vector<std::string> args{"-v", "error", "-itsoffset", "1"};
  if (read.start) {
    args.push_back("-ss");
    args.push_back(four_decimals(*read.start));
  }
  for (auto& a : file_input_args(path)) args.push_back(std::move(a));
  args.insert(args.end(),
              {"-vn", "-af", kPlacedSound, "-ac", std::to_string(read.channels), "-ar", std::to_string(read.rate)});
  if (read.length) args.insert(args.end(), {"-t", four_decimals(*read.length)});
  args.insert(args.end(), {"-f", "f32le", "-"});
  return args;
}

std::vector<std::string> pcm_arguments(const std::filesystem::path& path, const PcmSettings& s) {
  return placed_sound_arguments(path, {s.rate, s.channels, s.start, s.length});
}

void make_planar(std::vector<char>& pcm, uint32_t channels) {
  if (channels < 2) return;
  const size_t frames = pcm.size() / (size_t{channels} * 4);
  if (frames == 0) return;
  // The channels after the first wait aside while the first closes up in place.
  std::vector<char> rest((channels - 1) * frames * 4);
  for (size_t f = 0; f < frames; ++f) {
    const char* frame = pcm.data() + f * channels * 4;
    for (uint32_t c = 1; c < channels; ++c) std::memcpy(rest.data() + ((c - 1) * frames + f) * 4, frame + c * 4, 4);
    std::memmove(pcm.data() + f * 4, frame, 4);
  }
  std::memcpy(pcm.data() + frames * 4, rest.data(), rest.size());
}

std::chrono::milliseconds pcm_time_limit(const PcmSettings& settings) {
  // Sound decodes at hundreds of times real time; a twentieth of the length asked for is ample.
  return media_time_limit(settings.length, 20);
}

Result<std::vector<char>> decode_pcm(const std::filesystem::path& path, const PcmRequest& request,
                                     CancelSignal* cancel) {
  FEN_CHECK(require_regular_file(path));
  const auto slot = acquire_media_slot(cancel);
  if (!slot) return AppError::cancelled();
  const PcmSettings settings = pcm_settings(request);
  FEN_TRY(command, sidecar_command("ffmpeg"));
  FEN_TRY(input, file_input(path));
  command.args = pcm_arguments(input.name, settings);
  command.err = ChildOutput::Null;  // ffmpeg's messages are not kept
  FEN_TRY(child, ChildProcess::spawn(command));

  const uint64_t cap = settings.byte_cap();
  // ffmpeg writes samples far faster than they play, a frame (a few KiB) at a
  // time. In a 64 KiB pipe it would stall within a millisecond while the
  // reader rests, so the pipe is made as large as the system lets anyone have,
  // each read takes all of it, and the reader rests only while the pipe fills
  // slowly: a read of a quarter of the pipe or more means ffmpeg is ahead.
  const int pipe_bytes = ::fcntl(child.out_fd(), F_SETPIPE_SZ, kPipeBytes);
  const int got_pipe = pipe_bytes > 0 ? pipe_bytes : ::fcntl(child.out_fd(), F_GETPIPE_SZ);
  ChildRun run;
  run.out_chunk = kPipeBytes;
  run.gather = kGatherOutput;
  run.small_piece = got_pipe > 0 ? static_cast<size_t>(got_pipe) / 4 : 16 * 1024;
  // Room for the whole answer at once, up to the cap (address space only:
  // pages come with the samples). Growing the buffer would copy it, and at an
  // hour of sound the old and the new buffer together take twice its size;
  // from here the buffer is moved, never copied, until it is sent.
  const uint64_t expected = uint64_t{settings.rate} * settings.channels * 4 * uint64_t(std::ceil(settings.length) + 1);
  std::vector<char> pcm;
  pcm.reserve(std::min(expected, cap) + run.out_chunk);
  advise_huge_pages(pcm);
  run.on_out = [&](std::string_view piece) {
    pcm.insert(pcm.end(), piece.begin(), piece.end());
    if (pcm.size() <= cap) return true;
    // An hour is all anyone gets; closing the pipe ends ffmpeg's writing.
    pcm.resize(cap);
    return false;
  };
  run.cancel = cancel;
  const auto limit = pcm_time_limit(settings);
  run.deadline = std::chrono::steady_clock::now() + limit;
  // Whatever samples arrived are the answer, however ffmpeg ended by itself.
  FEN_TRY(outcome, serve_child(child, run));
  if (auto stopped = run_end_error(outcome.end, limit)) return *stopped;
  const size_t frame = size_t{settings.channels} * 4;
  pcm.resize(pcm.size() - pcm.size() % frame);
  if (pcm.empty()) return AppError::ffmpeg("couldn't read the sound");
  if (request.planar) make_planar(pcm, settings.channels);
  return pcm;
}

}  // namespace fennlow
