#include "media/proxy.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/hex.h"
#include "base/numbers.h"
#include "base/random.h"
#include "core/held_file.h"
#include "core/settings.h"
#include "core/sidecar.h"
#include "ipc/dispatcher.h"
#include "ipc/host.h"
#include "ipc/notifications.h"
#include "media/encoders.h"
#include "media/probe_cache.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// One copy being made, and how it ended.
struct ProxyRun {
  std::string job_id;
  bool done = false;
  std::optional<Result<std::string>> outcome;
};

// The copies being made, by final path: one run per content at a time, so
// that two requests for the same bytes never encode them twice.
class ProxyRuns {
 public:
  // The unfinished run of `key`, if any.
  std::shared_ptr<ProxyRun> running(const std::string& key) {
    std::lock_guard lock(m_);
    auto it = runs_.find(key);
    return it == runs_.end() ? nullptr : it->second;
  }

  // Takes `key` for a job when nobody holds it (true), else answers the holder's run.
  std::pair<std::shared_ptr<ProxyRun>, bool> claim(const std::string& key, const std::string& job_id) {
    std::lock_guard lock(m_);
    auto [it, free] = runs_.try_emplace(key);
    if (free) {
      it->second = std::make_shared<ProxyRun>();
      it->second->job_id = job_id;
    }
    return {it->second, free};
  }

  void finish(const std::string& key, const std::shared_ptr<ProxyRun>& run, const Result<std::string>& outcome) {
    {
      std::lock_guard lock(m_);
      run->outcome = outcome;
      run->done = true;
      auto it = runs_.find(key);
      if (it != runs_.end() && it->second == run) runs_.erase(it);
    }
    cv_.notify_all();
  }

  // Waits until `run` is done; false when `cancel` was set first.
  bool wait(const std::shared_ptr<ProxyRun>& run, CancelSignal* cancel) {
    auto stopped = std::make_shared<bool>(false);
    std::function<void()> forget;
    if (cancel != nullptr) {
      forget = cancel->on_cancel([this, stopped] {
        {
          std::lock_guard lock(m_);
          *stopped = true;
        }
        cv_.notify_all();
      });
    }
    bool done;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return run->done || *stopped; });
      done = !*stopped;
    }
    if (forget) forget();
    return done;
  }

 private:
  std::mutex m_;  // "proxy lock"
  std::condition_variable cv_;
  std::unordered_map<std::string, std::shared_ptr<ProxyRun>> runs_;
};

ProxyRuns& proxy_runs() {
  static ProxyRuns* runs = new ProxyRuns;  // lives as long as the process; waiters may outlast main
  return *runs;
}

// Working files of this content left by a run that never ended (the program
// was stopped mid-encode), of this count or an older one; whoever holds the
// content may remove them.
void remove_stale_working_files(const fs::path& folder, const std::string& hash) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = name.starts_with(hash + ".") || name.starts_with(hash + "-v");
    if (ours && name.ends_with(".part.mp4")) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

Result<std::string> encode_copy(AppState& state, Host& shell, JobGuard& job, const std::string& asset_id,
                                const HeldFile& input, const ProbeRecord& record, const fs::path& working,
                                const fs::path& final_path) {
  const double duration = record.duration;
  if (job.cancelled()) return AppError::cancelled();
  const std::string encoder = pick_proxy_encoder(usable_encoders(state));
  ProxyProgress progress(duration);
  const Status ran = [&]() -> Status {
    FEN_TRY(command, sidecar_command("ffmpeg"));
    // The held file, whatever its name leads to meanwhile.
    return run_with_progress(
        std::move(command), proxy_ffmpeg_args(input.input().string(), working, encoder, first_picture(record)), true,
        *job.signal(),
        [&](const FfmpegProgress& sample) {
          if (auto f = progress.next(sample)) emit_proxy_progress(shell, asset_id, *f);
        },
        // The copy outlives the page's request (cancel_job stops it); a
        // limit of four times the duration (a minute more for short
        // clips, an hour's for an unknown one) stops only what never ends.
        media_time_limit((duration > 0 ? duration : 3600) + 60, 0.25));
  }();
  std::error_code ec;
  if (!ran.ok() && ran.error().kind == ErrorKind::Cancelled) {
    fs::remove(working, ec);
    return ran.error();
  }
  // The copy takes the name of the content it was made from only if the file read was that
  // content, unchanged, throughout; and a failure is only this file's own if it was.
  if (const Status same = input.check(); !same.ok()) {
    fs::remove(working, ec);
    return same.error();
  }
  if (!ran.ok()) {
    fs::remove(working, ec);
    return ran.error();
  }
  fs::rename(working, final_path, ec);
  if (ec) return io_error_value(ec);
  // Copies of an older count are never answered again.
  for (uint32_t v = 1; v < kProxyVersion; ++v) {
    fs::remove(final_path.parent_path() / proxy_file_name(record.hash, v), ec);
  }
  return path_text(final_path);
}

}  // namespace

std::string pick_proxy_encoder(const std::vector<std::string>& usable) {
  for (const char* name : {"h264_videotoolbox", "h264_nvenc", "h264_qsv", "h264_amf", "libx264", "libopenh264"}) {
    if (std::find(usable.begin(), usable.end(), name) != usable.end()) return name;
  }
  return "mpeg4";
}

std::vector<std::string> proxy_ffmpeg_args(const std::string& input, const fs::path& output, const std::string& encoder,
                                           double first_picture) {
  // A copy counts from its source's first picture, frame for frame, so that the viewer seeks a
  // copy to the same media time as its source:
  //  - the picture keeps each frame once, at its own time moved to start at 0, in the source's
  //    own time base (MPEG-4 Part 2 takes none finer than 1/65535: there, the frame rate's). A
  //    constant rate would fill the gap between the file's start and its picture (a sound that
  //    starts first, streams that start a little apart) with copies of the first frame;
  //  - the sound is counted as the viewer's decoder counts its source's (pcm.cpp: from the
  //    file's start time, with the opening moved on by a second so that MPEG streams count so
  //    too) and taken from the first picture on. Sound before the picture is dropped (no clip
  //    reaches before it) and silence stands before a sound that starts later, so a copy's sound
  //    and picture both start at 0, and the viewer takes no lead for a copy (sound/pool.ts).
  const std::string from = fixed_decimal(1 + std::max(0.0, first_picture), 6);
  std::vector<std::string> args{"-hide_banner", "-v", "error", "-y", "-itsoffset", "1"};
  for (auto& a : file_input_args(input)) args.push_back(std::move(a));
  args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-vf",
                           "setpts=PTS-STARTPTS,scale=-2:'min(720,ih)',format=yuv420p", "-fps_mode", "passthrough"});
  if (encoder != "mpeg4") args.insert(args.end(), {"-enc_time_base:v", "-1"});
  args.insert(args.end(), {"-c:v", encoder});
  if (encoder == "libx264") {
    args.insert(args.end(), {"-preset", "veryfast", "-crf", "23", "-tune", "fastdecode"});
  } else if (encoder == "mpeg4") {
    args.insert(args.end(), {"-q:v", "4"});
  } else {
    args.insert(args.end(), {"-b:v", "6M"});
  }
  args.insert(
      args.end(),
      {"-g", "15", "-af",
       "atrim=start=" + from + ",asetpts=PTS-" + from + "/TB,aresample=min_comp=0.005:min_hard_comp=0.005:first_pts=0",
       "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-progress", "pipe:1", "-nostats", output.string()});
  return args;
}

std::string proxy_file_name(const std::string& hash, uint32_t version) {
  return version > 1 ? hash + "-v" + std::to_string(version) + ".mp4" : hash + ".mp4";
}

fs::path proxy_final_path(const fs::path& cache_dir, const std::string& hash) {
  return cache_dir / "proxies" / proxy_file_name(hash);
}

fs::path proxy_working_path(const fs::path& cache_dir, const std::string& hash) {
  char bytes[8];
  random_bytes(bytes, sizeof bytes);
  return cache_dir / "proxies" /
         (hash + "-v" + std::to_string(kProxyVersion) + "." + hex_string(std::string_view(bytes, sizeof bytes)) +
          ".part.mp4");
}

void emit_proxy_progress(Host& shell, const std::string& asset_id, double fraction) {
  shell.emit("proxy-progress", Json{{"assetId", asset_id}, {"fraction", fraction}});
}

std::optional<double> ProxyProgress::next(const FfmpegProgress& sample) {
  double f = 1;
  if (!sample.end) f = duration_ > 0 ? std::clamp(sample.out_time / duration_, 0.0, 1.0) : 0.0;
  if (f < 1 && f - last_ < 0.01) return std::nullopt;
  last_ = f;
  return f;
}

namespace {

// The copy of the held file, named by the fingerprint of its probe record of that very file.
Result<std::string> make_held_proxy(AppState& state, Host& shell, Runtime& runtime, const std::string& asset_id,
                                    const HeldFile& input) {
  FEN_TRY(record, shared_probe(input, runtime));
  if (record.kind != "video") return AppError::invalid("Only videos need an optimised copy.");

  const std::string job_id = "proxy:" + asset_id;
  const fs::path final_path = proxy_final_path(state.cache_dir, record.hash);
  const std::string key = final_path.string();
  ProxyRuns& runs = proxy_runs();

  // The same asset asked again while its copy of these bytes is being made
  // (the viewer's automatic copy, then the user's): one encode serves both,
  // and cancelling the asset's job stops both.
  if (auto run = runs.running(key); run && run->job_id == job_id) {
    runs.wait(run, nullptr);
    return *run->outcome;
  }

  const fs::path working = proxy_working_path(state.cache_dir, record.hash);
  JobGuard job = state.jobs.register_job(job_id, {working});
  std::error_code ec;
  fs::create_directories(final_path.parent_path(), ec);
  if (ec) return io_error_value(ec);

  for (;;) {
    auto [run, claimed] = runs.claim(key, job_id);
    if (!claimed) {
      // Another asset with these bytes is being copied: its copy will do.
      if (!runs.wait(run, job.signal().get())) return AppError::cancelled();
      continue;
    }
    const Result<std::string> outcome = [&]() -> Result<std::string> {
      if (fs::exists(final_path, ec)) return path_text(final_path);
      remove_stale_working_files(final_path.parent_path(), record.hash);
      return encode_copy(state, shell, job, asset_id, input, record, working, final_path);
    }();
    runs.finish(key, run, outcome);
    // A copy found in the cache is as ready as one made now. The viewer asks
    // again on every project open, while the user is in the window, where
    // the notification is not shown.
    if (outcome.ok()) (void)notify_finished(shell, state.data_dir, FinishEvent::proxy_ready(record.name));
    return outcome;
  }
}

}  // namespace

Result<std::string> make_proxy(AppState& state, Host& shell, Runtime& runtime, const std::string& asset_id,
                               std::string_view path) {
  FEN_TRY(input, state.scope.check_read_path(path));
  return with_held_file(input,
                        [&](const HeldFile& held) { return make_held_proxy(state, shell, runtime, asset_id, held); });
}

Reply make_proxy_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string asset_id = call.args.text("assetId");
  const std::string path = call.args.text("path");
  return Reply::from(make_proxy(state, call.host(), call.runtime(), asset_id, path));
}

}  // namespace fennlow
