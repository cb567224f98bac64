#include "media/import.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "core/app_state.h"
#include "ipc/dispatcher.h"
#include "media/poster.h"
#include "media/probe_cache.h"
#include "media/task_window.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

AppError too_many_files() { return AppError::invalid("That's too many files at once."); }

// `gone` is set when the caller went away: the probes still running stop.
Result<Json> import_media(AppState& state, Host& shell, Runtime& runtime, const std::string& batch_text,
                          const std::vector<std::string>& paths, uint32_t poster_height,
                          const std::shared_ptr<CancelSignal>& gone) {
  if (paths.size() > kMaxProbePaths) return too_many_files();
  const std::string batch = clean_batch_id(batch_text);
  // Every path is judged before the first probe starts.
  std::vector<Result<fs::path>> admitted;
  admitted.reserve(paths.size());
  for (const auto& p : paths) admitted.push_back(state.scope.check_read_path(p));

  std::vector<std::optional<Result<ProbeRecord>>> outcomes(paths.size());
  size_t finished = 0;
  const auto finish = [&](size_t i, Result<ProbeRecord> outcome) {
    const Json item = probe_result_json(ProbeResult{paths[i], outcome});
    outcomes[i].emplace(std::move(outcome));
    ++finished;
    shell.emit("media-probed", Json{{"batch", batch}, {"index", i}, {"item", item}});
  };
  // The first probe runs alone: ffprobe starts several times slower while
  // others start beside it, and the page waits for its first file. Once it is
  // in, the window opens to the full count.
  TaskWindow<Result<ProbeRecord>> window(runtime, 1);
  size_t next = 0;
  while (finished < paths.size()) {
    while (next < paths.size() && window.has_room()) {
      const size_t i = next++;
      if (!admitted[i].ok()) {
        finish(i, admitted[i].error());
        continue;
      }
      // Measured afresh, and kept: the waveform and the filmstrip that follow need no probe.
      window.start(i, [path = admitted[i].value(), &runtime, gone] { return fresh_probe(path, runtime, gone.get()); });
    }
    if (window.running() == 0) continue;
    auto [i, outcome] = window.next();
    window.set_limit(import_probe_concurrency());
    finish(i, outcome ? std::move(*outcome) : Result<ProbeRecord>(AppError::io("interrupted")));
  }

  std::vector<ProbeResult> results;
  std::vector<PosterJob> jobs;
  results.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (outcomes[i]->ok()) jobs.push_back(PosterJob{i, outcomes[i]->value()});
    results.push_back(ProbeResult{paths[i], std::move(*outcomes[i])});
  }
  // The posters outlive the command: the task holds copies of all it needs but
  // the shell and the run time, which live as long as the program. A caller
  // that went away gets none.
  if (!gone->is_cancelled())
    runtime.spawn_blocking([&shell, &runtime, jobs = std::move(jobs), cache = state.cache_dir, poster_height, batch] {
      import_posters(shell, runtime, jobs, cache, poster_height, batch);
    });
  return probe_results_json(results);
}

Result<Json> probe_media(AppState& state, Runtime& runtime, const std::vector<std::string>& paths,
                         const std::shared_ptr<CancelSignal>& gone) {
  if (paths.size() > kMaxProbePaths) return too_many_files();
  std::vector<std::optional<Result<ProbeRecord>>> outcomes(paths.size());
  // Bounded like an import: hundreds of ffprobe runs at once would run out of
  // descriptors (each holds its pipes and the file) and fail files that are fine.
  TaskWindow<Result<ProbeRecord>> window(runtime, import_probe_concurrency());
  size_t next = 0;
  size_t finished = 0;
  while (finished < paths.size()) {
    while (next < paths.size() && window.has_room()) {
      const size_t i = next++;
      auto admitted = state.scope.check_read_path(paths[i]);
      if (!admitted.ok()) {
        outcomes[i].emplace(admitted.error());
        ++finished;
        continue;
      }
      // Shared: the publish sheet asks for the facts of a file while its cover frames probe it too.
      window.start(
          i, [path = std::move(admitted).value(), &runtime, gone] { return shared_probe(path, runtime, gone.get()); });
    }
    if (window.running() == 0) continue;
    auto [i, outcome] = window.next();
    // A lost probe fails the whole list; the probes still running are let go.
    if (!outcome) return AppError::io("interrupted");
    outcomes[i].emplace(std::move(*outcome));
    ++finished;
  }
  std::vector<ProbeResult> results;
  results.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) results.push_back(ProbeResult{paths[i], std::move(*outcomes[i])});
  return probe_results_json(results);
}

}  // namespace

Json probe_result_json(const ProbeResult& result) {
  if (result.outcome.ok()) return Json{{"ok", result.outcome.value().to_json()}};
  Json failed = Json::object();
  failed["path"] = result.sent_path;
  write_error_field(failed, result.outcome.error());
  return failed;
}

Json probe_results_json(const std::vector<ProbeResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) out.push_back(probe_result_json(r));
  return out;
}

std::string clean_batch_id(std::string_view batch) {
  std::string id;
  for (const char c : batch) {
    if (id.size() == 64) break;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) id.push_back(c);
  }
  return id;
}

size_t import_probe_concurrency(unsigned processors) {
  if (processors == 0) return 4;
  return std::clamp<size_t>(processors, 2, 8);
}

size_t import_probe_concurrency() { return import_probe_concurrency(std::thread::hardware_concurrency()); }

void import_posters(Host& shell, Runtime& runtime, const std::vector<PosterJob>& jobs, const fs::path& cache_dir,
                    uint32_t poster_height, const std::string& batch) {
  TaskWindow<Result<std::optional<fs::path>>> window(runtime, poster_concurrency());
  size_t next = 0;
  size_t finished = 0;
  while (finished < jobs.size()) {
    while (next < jobs.size() && window.has_room()) {
      const size_t i = next++;
      window.start(i, [&job = jobs[i], &cache_dir, poster_height]() -> Result<std::optional<fs::path>> {
        const ProbeRecord& r = job.record;
        const uint64_t pixels = static_cast<uint64_t>(r.width.value_or(0)) * r.height.value_or(0);
        FEN_TRY(media, HeldFile::open(fs::path(r.path)));
        // The poster is named by the record's fingerprint: only the file that record is of may make it.
        if (media.stamp() != r.stamp) return file_changed_error();
        return make_poster(cache_dir, media, r.kind, r.hash, poster_height, pixels);
      });
    }
    auto [i, poster] = window.next();
    ++finished;
    // A file without a poster, or whose poster failed, is simply not announced.
    if (!poster || !poster->ok() || !poster->value()) continue;
    shell.emit("media-poster", Json{{"batch", batch},
                                    {"index", jobs[i].index},
                                    {"hash", jobs[i].record.hash},
                                    {"path", path_text(*poster->value())}});
  }
}

Reply import_media_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string batch = call.args.text("batch");
  const std::vector<std::string> paths = call.args.texts("paths");
  const uint64_t height = call.args.opt_count("posterHeight").value_or(180);
  if (height > UINT32_MAX) {
    call.args.fail("posterHeight", "invalid value: integer `" + std::to_string(height) + "`, expected u32");
  }
  return Reply::from(import_media(state, call.host(), call.runtime(), batch, paths, static_cast<uint32_t>(height),
                                  call.invocation().caller_gone));
}

Reply probe_media_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::vector<std::string> paths = call.args.texts("paths");
  return Reply::from(probe_media(state, call.runtime(), paths, call.invocation().caller_gone));
}

}  // namespace fennlow
