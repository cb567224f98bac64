#include "core/sidecar.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/numbers.h"
#include "base/random.h"
#include "core/program_dir.h"
#include "platform/processor_wait.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

std::mutex folder_lock;  // "sidecar lock"
std::optional<fs::path> folder_override;
std::optional<fs::path> scratch_area;

std::optional<fs::path> sidecar_folder() {
  {
    std::lock_guard lock(folder_lock);
    if (folder_override) return folder_override;
  }
  return program_dir();
}

// Keeps at most twice the limit between reads (so a large limit is not
// shifted on every piece); trim_tail cuts it to the limit at the end.
void keep_tail(std::string& tail, std::string_view bytes, size_t limit) {
  if (bytes.size() >= limit) {
    tail.assign(bytes.substr(bytes.size() - limit));
    return;
  }
  tail.append(bytes);
  if (tail.size() > 2 * limit) tail.erase(0, tail.size() - limit);
}

void trim_tail(std::string* tail, size_t limit) {
  if (tail != nullptr && tail->size() > limit) tail->erase(0, tail->size() - limit);
}

// Wakes a poll when the job's cancel signal is set. Removing the callback
// waits for a cancel that is running it, so the descriptor closes after.
class CancelWake {
 public:
  explicit CancelWake(CancelSignal* signal) {
    if (signal == nullptr) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) return;
    remove_ = signal->on_cancel([fd = fd_] {
      const uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    });
  }
  ~CancelWake() {
    if (remove_) remove_();
    if (fd_ >= 0) ::close(fd_);
  }
  CancelWake(const CancelWake&) = delete;
  CancelWake& operator=(const CancelWake&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::function<void()> remove_;
};

// A new folder of its own (mode 0700) under `area`; nothing when it cannot be made.
std::optional<fs::path> make_scratch_folder(const fs::path& area, const char* name) {
  std::string pattern = (area / name).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// A run's scratch folder, removed with everything in it when the last holder lets go.
Result<std::shared_ptr<const fs::path>> new_scratch_folder() {
  std::optional<fs::path> folder;
  std::optional<fs::path> area;
  {
    std::lock_guard lock(folder_lock);
    area = scratch_area;
  }
  if (area) {
    // Only the area itself is made: a cache folder that is gone is not made again here.
    std::error_code ec;
    // The process's id in the name tells a later start whose run it was.
    const std::string name = "run-" + std::to_string(::getpid()) + "-XXXXXX";
    if (fs::create_directory(*area, ec) || !ec) folder = make_scratch_folder(*area, name.c_str());
  }
  if (!folder) {
    std::error_code ec;
    const fs::path system = fs::temp_directory_path(ec);
    if (!ec) folder = make_scratch_folder(system, "fennlow-run-XXXXXX");
  }
  if (!folder) return io_error_from_errno(errno);
  return std::shared_ptr<const fs::path>(new fs::path(std::move(*folder)), [](const fs::path* p) {
    std::error_code ignored;
    fs::remove_all(*p, ignored);
    delete p;
  });
}

}  // namespace

void set_sidecar_scratch_area(std::optional<fs::path> folder) {
  std::lock_guard lock(folder_lock);
  scratch_area = std::move(folder);
}

void set_sidecar_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(folder_lock);
  folder_override = std::move(folder);
}

Result<SpawnOptions> sidecar_command(std::string_view name) {
  const auto folder = sidecar_folder();
  if (!folder) return AppError::of(ErrorKind::FfmpegMissing);
  SpawnOptions options;
  options.program = *folder / std::string(name);
  std::error_code ec;
  if (!fs::exists(options.program, ec)) return AppError::of(ErrorKind::FfmpegMissing);
  FEN_TRY(scratch, new_scratch_folder());
  options.working_dir = *scratch;
  options.held = std::move(scratch);
  return options;
}

std::string picture_sequence_output(const std::filesystem::path& folder, std::string_view pattern) {
  std::string out;
  for (char c : folder.string()) {
    out += c;
    if (c == '%') out += '%';
  }
  out += '/';
  out += pattern;
  return out;
}

std::string sidecar_failure_reason(std::string_view error_output) {
  const std::string text = lossy_utf8(error_output);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string_view line = trim_space(*it);
    if (line.empty()) continue;
    // The first 200 characters, not bytes (the text is valid UTF-8 by now).
    size_t chars = 0, end = 0;
    while (end < line.size() && chars < 200) {
      const auto c = static_cast<unsigned char>(line[end]);
      end += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++chars;
    }
    return std::string(line.substr(0, end));
  }
  return "it gave no reason";
}

namespace {

// Every deadline of a served child (and so every time limit of a sidecar run)
// counts the child's own time: the time past its deadline that it has earned
// by waiting, ready to run, for a processor, since a busy computer should give
// a run more time rather than fail it. A child that never gets a processor is
// still stopped, at ten times the time it was given.
std::chrono::steady_clock::duration earned_time(const ChildProcess& child, std::chrono::steady_clock::duration given) {
  if (child.exit()) return {};  // reaped: its number may be another process's by now
  const auto waited = processor_wait(child.pid());
  if (!waited) return {};
  const auto most = 9 * std::max(given, std::chrono::steady_clock::duration::zero());
  return std::min<std::chrono::steady_clock::duration>(*waited, most);
}

}  // namespace

Result<RunOutcome> serve_child(ChildProcess& child, const ChildRun& run) {
  using Clock = std::chrono::steady_clock;
  CancelWake wake(run.cancel);
  const Clock::time_point served_from = Clock::now();
  Clock::duration earned{0};
  std::string buffer(std::max<size_t>(run.out_chunk, 1), '\0');
  char err_buffer[kErrorTailBytes];
  Clock::time_point out_rests_until{};
  // The quiet watch looks at the child each quarter of its limit: the child's
  // last output, and the last look that found it using a processor.
  Clock::time_point heard = served_from, working = served_from, next_look = served_from;
  std::chrono::milliseconds quarter{0};
  std::optional<std::chrono::nanoseconds> used;
  if (run.quiet_limit) {
    quarter = std::max(*run.quiet_limit / 4, std::chrono::milliseconds(1));
    next_look = served_from + quarter;
    used = processor_time(child.pid());
  }
  const auto every = std::max(run.look_every, std::chrono::milliseconds(1));
  Clock::time_point next_ask = served_from;
  for (;;) {
    const bool reaped = child.exit().has_value();
    if (child.out_fd() < 0 && child.err_fd() < 0 && reaped) break;
    const Clock::time_point now = Clock::now();
    const bool out_resting = now < out_rests_until;
    pollfd fds[4];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, exit_i = -1;
    if (child.out_fd() >= 0 && !out_resting) fds[out_i = static_cast<int>(n++)] = {child.out_fd(), POLLIN, 0};
    if (child.err_fd() >= 0) fds[err_i = static_cast<int>(n++)] = {child.err_fd(), POLLIN, 0};
    if (!reaped) fds[exit_i = static_cast<int>(n++)] = {child.exit_fd(), POLLIN, 0};
    if (wake.fd() >= 0) fds[n++] = {wake.fd(), POLLIN, 0};
    std::optional<Clock::time_point> until;
    if (run.deadline) until = *run.deadline + earned;
    if (out_resting && (!until || out_rests_until < *until)) until = out_rests_until;
    if (run.quiet_limit && !reaped && (!until || next_look < *until)) until = next_look;
    if (run.keep_going && !reaped && (!until || next_ask < *until)) until = next_ask;
    int timeout = -1;
    if (until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      child.kill_and_wait();
      return io_error_from_errno(e);
    }
    if (run.cancel != nullptr && run.cancel->is_cancelled()) {
      return RunOutcome{RunEnd::Cancelled, child.kill_and_wait()};
    }
    if (run.deadline && Clock::now() >= *run.deadline + earned) {
      earned = std::max(earned, earned_time(child, *run.deadline - served_from));
      if (Clock::now() >= *run.deadline + earned) return RunOutcome{RunEnd::TimedOut, child.kill_and_wait()};
    }
    if (out_i >= 0 && fds[out_i].revents != 0) {
      const ssize_t got = ::read(child.out_fd(), buffer.data(), buffer.size());
      if (got > 0) {
        heard = Clock::now();
        if (!run.on_out || !run.on_out(std::string_view(buffer.data(), static_cast<size_t>(got)))) {
          child.close_out();
        } else if (static_cast<size_t>(got) < (run.small_piece > 0 ? run.small_piece : buffer.size())) {
          out_rests_until = Clock::now() + run.gather;
        }
      } else if (got == 0) {
        child.close_out();
      } else if (errno != EINTR && errno != EAGAIN) {
        const int e = errno;
        child.kill_and_wait();
        return io_error_from_errno(e);
      }
    }
    if (err_i >= 0 && fds[err_i].revents != 0) {
      const ssize_t got = ::read(child.err_fd(), err_buffer, sizeof err_buffer);
      if (got > 0) {
        if (run.err_tail != nullptr) {
          keep_tail(*run.err_tail, std::string_view(err_buffer, static_cast<size_t>(got)), run.err_limit);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        child.close_err();  // a failed read of the error output only ends its reading
      }
    }
    if (exit_i >= 0 && fds[exit_i].revents != 0) child.try_reap();
    if (run.keep_going && !child.exit() && (Clock::now() >= next_ask || (out_i >= 0 && fds[out_i].revents != 0))) {
      if (!run.keep_going()) return RunOutcome{RunEnd::Stopped, child.kill_and_wait()};
      next_ask = Clock::now() + every;
    }
    // A child silent for the whole limit that has used next to no processor
    // time since is waiting for something that never comes; one draining its
    // encoder without a word keeps working.
    if (run.quiet_limit && !child.exit() && Clock::now() >= next_look) {
      const Clock::time_point looked = Clock::now();
      const auto now_used = processor_time(child.pid());
      if (now_used && used && *now_used - *used >= std::chrono::nanoseconds(quarter) / 100) working = looked;
      used = now_used;
      next_look = looked + quarter;
      if (looked - std::max(heard, working) >= *run.quiet_limit)
        return RunOutcome{RunEnd::Stalled, child.kill_and_wait()};
    }
  }
  trim_tail(run.err_tail, run.err_limit);
  return RunOutcome{RunEnd::Exited, *child.exit()};
}

Result<std::string> run_sidecar(std::string_view name, const std::vector<std::string>& args,
                                std::optional<std::chrono::milliseconds> time_limit) {
  return run_sidecar(name, args, RunWatch{nullptr, time_limit});
}

Result<std::string> run_sidecar(std::string_view name, const std::vector<std::string>& args, const RunWatch& watch,
                                std::string* err_tail) {
  if (watch.cancel != nullptr && watch.cancel->is_cancelled()) return AppError::cancelled();
  FEN_TRY(command, sidecar_command(name));
  command.args = args;
  FEN_TRY(child, ChildProcess::spawn(command));
  std::string out, tail;
  ChildRun run;
  run.on_out = [&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  };
  run.err_tail = &tail;
  run.cancel = watch.cancel;
  if (watch.time_limit) run.deadline = std::chrono::steady_clock::now() + *watch.time_limit;
  FEN_TRY(outcome, serve_child(child, run));
  if (err_tail != nullptr) *err_tail = tail;
  if (auto stopped = run_end_error(outcome.end, watch.time_limit.value_or(std::chrono::milliseconds(0)))) {
    return *stopped;
  }
  if (!outcome.exit.success()) return AppError::ffmpeg(sidecar_failure_reason(tail));
  return out;
}

namespace {
std::atomic<double> time_scale{1.0};
}  // namespace

void set_media_time_scale(double scale) { time_scale = scale; }

std::chrono::milliseconds media_time_limit(double work_seconds, double speed) {
  // Generous: a busy computer starts ffmpeg slowly, and a limit only has to
  // stop what would otherwise never end.
  constexpr double kFloorSeconds = 30;
  const double work = std::isfinite(work_seconds) && work_seconds > 0 ? work_seconds : 0;
  const double seconds = kFloorSeconds + work / std::max(speed, 0.001);
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(seconds, 86400.0) * 1000 * time_scale.load()));
}

namespace {

// "90 seconds", "2 minutes": a limit as a sentence names it.
std::string limit_words(std::chrono::milliseconds limit) {
  const int64_t seconds = std::max<int64_t>(1, (limit.count() + 999) / 1000);
  if (seconds >= 120) return std::to_string((seconds + 59) / 60) + " minutes";
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::atomic<int64_t> quiet_limit_ms{60'000};

}  // namespace

AppError time_limit_error(std::chrono::milliseconds limit) {
  return AppError::ffmpeg("it took longer than " + limit_words(limit));
}

std::chrono::milliseconds no_progress_limit() { return std::chrono::milliseconds(quiet_limit_ms.load()); }

void set_no_progress_limit(std::chrono::milliseconds limit) { quiet_limit_ms = limit.count(); }

AppError no_progress_error(std::chrono::milliseconds limit) {
  return AppError::ffmpeg("it made no progress for " + limit_words(limit));
}

std::optional<AppError> run_end_error(RunEnd end, std::chrono::milliseconds limit) {
  if (end == RunEnd::Cancelled) return AppError::cancelled();
  if (end == RunEnd::TimedOut) return time_limit_error(limit);
  return std::nullopt;
}

std::string_view media_format_allow_list() {
  // Containers (mov also reads mp4, m4a and 3gp; matroska webm; asf wmv and
  // wma; mpegts mts and m2ts), sound, and pictures (image2 reads a still by
  // its name, the *_pipe readers by content).
  return "mov,matroska,avi,mpegts,mxf,mpeg,mpegvideo,asf,flv,mp3,wav,w64,aac,flac,ogg,aiff,caf,"
         "image2,apng,png_pipe,jpeg_pipe,webp_pipe,tiff_pipe,bmp_pipe,gif";
}

std::vector<std::string> file_input_guard_args() {
  return {"-protocol_whitelist", "file",
          "-format_whitelist",   std::string(media_format_allow_list()),
          "-max_streams",        std::to_string(kMaxInputStreams),
          "-max_pixels",         std::to_string(kMaxPicturePixels)};
}

std::vector<std::string> list_input_guard_args() {
  std::vector<std::string> guard = file_input_guard_args();
  for (size_t i = 0; i + 1 < guard.size(); ++i) {
    if (guard[i] == "-format_whitelist") guard[i + 1] = "concat," + guard[i + 1];
  }
  return guard;
}

namespace {

using HeldPair = std::pair<std::shared_ptr<const void>, std::shared_ptr<const fs::path>>;

// A link to `target` in `folder`, named after `like` as link_input_file() names it.
Result<fs::path> link_named_like(const fs::path& folder, const fs::path& target, const fs::path& like) {
  std::string name = "input-" + random_token(8);
  const std::string ext = like.extension().string();
  const bool plain = ext.size() >= 2 && ext.size() <= 9 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                     });
  if (plain) name += ext;
  const fs::path link = folder / name;
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  if (ec) return io_error_value(ec);
  return link;
}

}  // namespace

Result<fs::path> link_input_file(const fs::path& folder, const fs::path& file) {
  return link_named_like(folder, file, file);
}

Result<FileInput> file_input(const fs::path& file) {
  if (file.native().find('%') == std::string::npos) return FileInput{file, nullptr};
  FEN_TRY(folder, new_scratch_folder());
  FEN_TRY(link, link_input_file(*folder, file));
  return FileInput{std::move(link), std::move(folder)};
}

Result<FileInput> pinned_file_input(const fs::path& file, const ScopeCheck& check,
                                    const std::optional<fs::path>& folder) {
  FEN_TRY(now, check(file.native()));
  // Not blocking: a named pipe put there waits in ffmpeg, where the quiet
  // watch ends it, not here.
  const int fd = ::open(now.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) return AppError::path_not_allowed();
    if (errno == ENOENT) return AppError::not_found();
    return io_error_from_errno(errno);
  }
  std::shared_ptr<const void> held(new int(fd), [](const void* p) {
    const int* descriptor = static_cast<const int*>(p);
    ::close(*descriptor);
    delete descriptor;
  });
  // What was opened, by its own name: a folder swapped between the check and
  // the open shows here.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(own.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return AppError::path_not_allowed();
  target.resize(static_cast<size_t>(n));
  auto opened = check(target);
  if (!opened.ok() || opened.value() != now) return AppError::path_not_allowed();
  // The link keeps the file's extension, by which ffmpeg tells some picture formats.
  std::shared_ptr<const fs::path> scratch;
  if (!folder) {
    FEN_TRY(own_folder, new_scratch_folder());
    scratch = std::move(own_folder);
  }
  const fs::path descriptor = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  FEN_TRY(link, link_named_like(folder ? *folder : *scratch, descriptor, now));
  std::shared_ptr<const void> both(new HeldPair(std::move(held), std::move(scratch)),
                                   [](const void* p) { delete static_cast<const HeldPair*>(p); });
  return FileInput{std::move(link), std::move(both)};
}

Result<FileInput> descriptor_input(int fd, const fs::path& like) {
  FEN_TRY(folder, new_scratch_folder());
  const fs::path descriptor = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  FEN_TRY(link, link_named_like(*folder, descriptor, like));
  return FileInput{std::move(link), std::move(folder)};
}

std::vector<std::string> file_input_args(const fs::path& name) {
  auto args = file_input_guard_args();
  args.push_back("-i");
  args.push_back(name.string());
  return args;
}

void sweep_dead_scratch_runs(const fs::path& area) {
  std::error_code ec;
  fs::directory_iterator it(area, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // "run-<pid>-XXXXXX", a folder (never a link), of a process that is gone.
    const std::string name = it->path().filename().string();
    if (!name.starts_with("run-")) continue;
    const size_t dash = name.find('-', 4);
    if (dash == std::string::npos || name.size() != dash + 7) continue;
    const auto pid = parse_u32(std::string_view(name).substr(4, dash - 4));
    if (!pid || *pid == 0 || *pid > 0x7fffffff) continue;
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code kind_ec;
    if (!fs::is_directory(it->symlink_status(kind_ec)) || kind_ec) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

Status run_with_progress(SpawnOptions command, const std::vector<std::string>& args, bool below_normal,
                         CancelSignal& cancel, const std::function<void(const FfmpegProgress&)>& on_sample,
                         std::optional<std::chrono::milliseconds> time_limit, std::string* err_tail, size_t err_limit,
                         std::optional<std::chrono::milliseconds> quiet_limit, OutputWatch* watch) {
  command.args = args;
  command.below_normal = below_normal;
  command.out = ChildOutput::Pipe;
  command.err = ChildOutput::Pipe;
  FEN_TRY(child, ChildProcess::spawn(command));

  FfmpegProgress progress;
  ProgressLineReader reader;
  bool reading = true;
  const auto on_line = [&](std::string_view line) {
    auto sample = parse_progress(progress, line);
    if (!sample) return;
    // A sample past what the output may become stops the run at the next look.
    if (watch != nullptr && watch->check(*sample)) return;
    on_sample(*sample);
  };
  std::string tail;
  ChildRun run;
  run.out_chunk = ProgressLineReader::kBufferSize;
  run.on_out = [&](std::string_view bytes) { return reading = reader.feed(bytes, on_line); };
  run.err_tail = &tail;
  run.err_limit = err_limit;
  run.cancel = &cancel;
  if (time_limit) run.deadline = std::chrono::steady_clock::now() + *time_limit;
  run.quiet_limit = quiet_limit;
  if (watch != nullptr) {
    // The size and the disk between samples too: a fast writer fills a lot in
    // the half second between two of them.
    run.keep_going = [watch] { return !watch->check(); };
    run.look_every = kOutputLookInterval;
  }
  FEN_TRY(outcome, serve_child(child, run));
  if (err_tail != nullptr) *err_tail = tail;
  if (outcome.end == RunEnd::Stopped) return *watch->stopped();
  if (outcome.end == RunEnd::Cancelled) return AppError::cancelled();
  if (outcome.end == RunEnd::TimedOut) return time_limit_error(*time_limit);
  if (outcome.end == RunEnd::Stalled) return no_progress_error(*quiet_limit);
  if (reading) reader.finish(on_line);
  // A cancel that came as the run ended still wins.
  if (cancel.is_cancelled()) return AppError::cancelled();
  if (watch != nullptr && watch->check_at_end()) return *watch->stopped();
  if (!outcome.exit.success()) return AppError::ffmpeg(sidecar_failure_reason(tail));
  return ok_status();
}

}  // namespace fennlow
