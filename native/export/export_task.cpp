#include "export/export_task.h"

#include <algorithm>
#include <system_error>

#include "base/lower.h"
#include "base/random.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "core/output_naming.h"
#include "core/sidecar.h"
#include "export/admission_table.h"
#include "export/vetting.h"
#include "ipc/notifications.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsupportedType = "That file type isn't supported.";

Status write_side_file(const PathScope& scope, const fs::path& folder, const JobFile& file) {
  if (!is_side_file_name(file.name)) return refused(Refusal::File);
  const fs::path target = folder / file.name;
  if (file.text && !file.copy_from) {
    if (file.text->size() > kMaxJobFileBytes || !is_cube_lut_text(*file.text)) return refused(Refusal::File);
    return write_file_atomic(target, *file.text);
  }
  if (file.copy_from && !file.text) {
    FEN_TRY(source, scope.check_read_path(*file.copy_from));
    if (!is_cube_path(source)) return refused(Refusal::File);
    // The copy is what was checked: the source may change meanwhile.
    FEN_TRY(text, read_text_file(source, kMaxJobFileBytes, "That LUT is too big."));
    if (!is_cube_lut_text(text)) return refused(Refusal::File);
    // A link left at the target is replaced, never written through.
    std::error_code ec;
    fs::remove(target, ec);
    return write_file_atomic(target, text);
  }
  return refused(Refusal::File);
}

void remove_quietly(const fs::path& path, bool folder) {
  std::error_code ec;
  if (folder) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
}

// The frame folder's first picture (by path), granted; the folder itself when empty.
Result<std::string> first_frame(AppState& state, const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return io_error_value(ec);
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  if (entries.empty()) {
    (void)state.scope.allow_read_path(folder);
    return path_text(folder);
  }
  (void)state.scope.allow_read_path(entries.front());
  return path_text(entries.front());
}

}  // namespace

GraphFile::~GraphFile() { remove_quietly(path_, false); }

Result<fs::path> export_scratch_root(const AppState& state) {
  const fs::path root = state.cache_dir / "export-tmp";
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return io_error_value(ec);
  const fs::path canonical = fs::canonical(root, ec);
  if (ec) return io_error_value(ec);
  return canonical;
}

Result<AdmittedExport> admit_export(AppState& state, const std::string& job_id, const FfmpegJob& job,
                                    const std::optional<std::string>& temp_dir) {
  AdmittedExport admitted;
  admitted.job_id = job_id;
  admitted.sequence = job.sequence;
  admitted.duration = job.duration;

  // 1-2: the scratch root and the export's own scratch folder within it.
  FEN_TRY(root, export_scratch_root(state));
  std::vector<std::string> roots;
  if (temp_dir) {
    FEN_TRY(canonical, state.scope.check_read_path(*temp_dir));
    if (!path_is_under(canonical, root)) return AppError::path_not_allowed();
    admitted.temp_dir_text = *temp_dir;
    admitted.temp_dir = canonical;
    roots = {*temp_dir, canonical.string()};
  }
  // 3: every file the graph reads lies in the scratch folder.
  if (job.filter_script && !check_filter_file_refs(*job.filter_script, roots)) return refused(Refusal::File);
  // 4: the side files.
  if (job.files) {
    if (!admitted.temp_dir) return AppError::path_not_allowed();
    for (const auto& file : *job.files) FEN_CHECK(write_side_file(state.scope, *admitted.temp_dir, file));
  }
  // 5: the graph file; from here on every failure removes it (its guard does).
  if (job.filter_script) {
    const fs::path graph = root / ("graph-" + uuid_v4_text() + ".txt");
    FEN_CHECK(write_file_atomic(graph, *job.filter_script));
    admitted.graph = std::make_unique<GraphFile>(graph);
  }
  // 6: the output is the last argument and may be written.
  if (job.args.empty() || job.args.back() != job.output || job.args.size() > kMaxJobArgs) {
    return refused(Refusal::Output);
  }
  FEN_TRY(output, state.scope.check_write_path(job.output));
  admitted.output = output;
  // 7: the graph's filters.
  const AdmissionTable& table = admission_table();
  if (job.filter_script && (job.filter_script->size() > kMaxFilterScriptBytes ||
                            mentions_blocked_filter(*job.filter_script) ||
                            !graph_filters_listed(*job.filter_script, table))) {
    return refused(Refusal::Filter);
  }
  // 8-10: the arguments.
  ArgumentRules rules;
  rules.table = &table;
  rules.has_script = job.filter_script.has_value();
  if (admitted.graph) rules.graph_file = admitted.graph->path().string();
  rules.sequence = job.sequence;
  rules.file_roots = roots;
  rules.check_read = [&state](std::string_view text) { return state.scope.check_read_path(text); };
  // A link in the job's own folder (or a scratch folder of its own without one).
  rules.hand_over = [&admitted](const fs::path& file) -> Result<fs::path> {
    if (admitted.temp_dir) return link_input_file(*admitted.temp_dir, file);
    FEN_TRY(input, file_input(file));
    admitted.held.push_back(input.held);
    return input.name;
  };
  FEN_TRY(args, admit_arguments(job.args, rules));
  admitted.args = std::move(args);
  return admitted;
}

Result<SequencePaths> sequence_output_paths(const fs::path& output) {
  const fs::path name = output.filename();
  const std::string ext = name.extension().string();
  if (ext.size() < 2) return AppError::invalid(kUnsupportedType);
  const std::string lower = unicode_lower(ext.substr(1));
  if (lower != "png" && lower != "tif" && lower != "tiff") return AppError::invalid(kUnsupportedType);
  const std::string stem = name.stem().string();
  if (stem.empty() || !output.has_parent_path()) return AppError::invalid(kUnsupportedType);
  SequencePaths paths;
  paths.folder = unique_output_path(output.parent_path(), stem, lower, true);
  paths.part_folder = part_path(paths.folder, true);
  // The picture writer reads "%" as a frame number: the folder's own are doubled.
  std::string frame_name;
  for (char c : paths.folder.filename().string()) {
    frame_name += c;
    if (c == '%') frame_name += '%';
  }
  paths.pattern = picture_sequence_output(paths.part_folder, frame_name + "-%05d." + lower);
  return paths;
}

Json export_progress_json(const std::string& job_id, double duration, const FfmpegProgress& sample) {
  double fraction = 0;
  Json eta = nullptr;
  if (sample.end) {
    fraction = 1;
    eta = 0;
  } else if (duration > 0) {
    fraction = std::clamp(sample.out_time / duration, 0.0, 1.0);
    if (sample.speed > 0.01) eta = std::max(duration - sample.out_time, 0.0) / sample.speed;
  }
  return Json{{"jobId", job_id}, {"fraction", fraction}, {"outTime", sample.out_time}, {"speed", sample.speed},
              {"eta", eta}};
}

Result<std::string> run_export(AppState& state, Host& host, AdmittedExport admitted, CancelSignal* caller_gone) {
  std::vector<std::string>& args = admitted.args;
  // 1-2: ffmpeg writes to the working name; frames go into a working folder.
  fs::path working = part_file_path(admitted.output);
  fs::path final_path = admitted.output;
  args.back() = working.string();
  if (admitted.sequence) {
    FEN_TRY(paths, sequence_output_paths(admitted.output));
    std::error_code ec;
    fs::create_directories(paths.part_folder, ec);
    if (ec) return io_error_value(ec);
    args.back() = paths.pattern;
    working = paths.part_folder;
    final_path = paths.folder;
  }

  // 3: cancellable from here until the answer.
  std::vector<fs::path> working_paths{working};
  if (admitted.temp_dir) working_paths.push_back(*admitted.temp_dir);
  if (admitted.graph) working_paths.push_back(admitted.graph->path());
  JobGuard job = state.jobs.register_job("export:" + admitted.job_id, working_paths);
  // The page going away (a reload, a closed request) ends the run as a cancel does.
  std::function<void()> forget_caller;
  if (caller_gone != nullptr) {
    forget_caller = caller_gone->on_cancel([signal = job.signal()] { signal->cancel(); });
  }

  // 4-6: the run. Its time limit only stops what would never end: a heavy
  // graph may encode at a fiftieth of real time.
  const double work = admitted.duration > 0 ? admitted.duration : 3600;
  const Status ran = [&]() -> Status {
    FEN_TRY(command, sidecar_command("ffmpeg"));
    // ffmpeg works in the export's scratch folder, where its side files are.
    if (admitted.temp_dir) command.working_dir = *admitted.temp_dir;
    return run_with_progress(
        std::move(command), args, false, *job.signal(),
        [&](const FfmpegProgress& sample) {
          host.emit("export-progress", export_progress_json(admitted.job_id, admitted.duration, sample));
        },
        media_time_limit(work + 60, 0.02));
  }();
  if (forget_caller) forget_caller();

  // 7: clean-up, whatever the outcome.
  admitted.graph.reset();
  if (admitted.temp_dir_text) {
    auto root = export_scratch_root(state);
    if (!root.ok()) {
      if (ran.ok()) return root.error();
    } else if (auto dir = state.scope.check_read_path(*admitted.temp_dir_text);
               dir.ok() && path_is_under(dir.value(), root.value()) && dir.value() != root.value()) {
      remove_quietly(dir.value(), true);
    }
  }

  // 8: failure.
  if (!ran.ok()) {
    remove_quietly(working, admitted.sequence);
    if (ran.error().kind != ErrorKind::Cancelled) {
      (void)notify_finished(host, state.data_dir, FinishEvent::export_failed());
    }
    return ran.error();
  }
  // 9: success.
  std::error_code ec;
  fs::rename(working, final_path, ec);
  if (ec) return io_error_value(ec);
  Result<std::string> answer = path_text(final_path);
  if (admitted.sequence) {
    answer = first_frame(state, final_path);
  } else {
    (void)state.scope.allow_read_path(final_path);
  }
  if (answer.ok()) {
    (void)notify_finished(host, state.data_dir, FinishEvent::export_done(path_text(final_path.filename())));
  }
  return answer;
}

Reply start_export_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string job_id = call.args.text("jobId");
  std::string why;
  auto job = parse_ffmpeg_job(call.args.record("job"), why);
  if (!job) call.args.fail("job", why);
  const auto temp_dir = call.args.opt_text("tempDir");
  FEN_REPLY_TRY(admitted, admit_export(state, job_id, *job, temp_dir));
  return Reply::from(run_export(state, call.host(), std::move(admitted), &call.caller_gone()));
}

}  // namespace fennlow
