#include "export/export_task.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <regex>
#include <system_error>

#include "base/lower.h"
#include "base/random.h"
#include "core/atomic_write.h"
#include "core/concat_list.h"
#include "core/file_io.h"
#include "core/output_naming.h"
#include "core/sidecar.h"
#include "core/working_files.h"
#include "export/admission_table.h"
#include "export/vetting.h"
#include "export/written_length.h"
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

// A list of pieces of the job's media, checked and written again with every
// name as `pin` hands it over; answers where it was written.
Result<fs::path> write_list_file(const fs::path& folder, const JobFile& file, const ListReadCheck& pin,
                                 std::vector<fs::path>& inputs) {
  if (!file.text || file.copy_from || file.text->size() > kMaxJobFileBytes) return refused(Refusal::File);
  FEN_TRY(text, check_concat_list(*file.text, pin, inputs, nullptr, refused(Refusal::File)));
  const fs::path target = folder / file.name;
  // A link left at the target is replaced, never written through.
  std::error_code ec;
  fs::remove(target, ec);
  FEN_CHECK(write_file_atomic(target, text));
  return target;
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
  std::map<std::string, fs::path> lists;
  // 3: every file the graph reads lies in the scratch folder.
  if (job.filter_script && !check_filter_file_refs(*job.filter_script, roots)) return refused(Refusal::File);
  // 4: the side files.
  if (job.files) {
    if (!admitted.temp_dir) return AppError::path_not_allowed();
    std::string sent = *temp_dir;
    while (!sent.empty() && (sent.back() == '/' || sent.back() == '\\')) sent.pop_back();
    // Each listed file admitted again and held open, as a plain input is below;
    // the pieces of one file share its link, so it is also probed once.
    std::map<fs::path, fs::path> pinned;
    const ListReadCheck pin = [&state, &admitted, &pinned](std::string_view name) -> Result<fs::path> {
      const auto check = [&state](std::string_view text) { return state.scope.check_read_path(text); };
      FEN_TRY(now, check(name));
      if (auto it = pinned.find(now); it != pinned.end()) return it->second;
      FEN_TRY(input, pinned_file_input(now, check, admitted.temp_dir));
      admitted.held.push_back(input.held);
      pinned.emplace(now, input.name);
      return input.name;
    };
    for (const auto& file : *job.files) {
      if (!is_list_file_name(file.name)) {
        FEN_CHECK(write_side_file(state.scope, *admitted.temp_dir, file));
        continue;
      }
      FEN_TRY(list, write_list_file(*admitted.temp_dir, file, pin, admitted.inputs));
      lists[sent + "/" + file.name] = list;
    }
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
  // The program's own folders hold its state and caches: an export never
  // writes there (the scratch folder is written by this side only).
  for (const fs::path& own : {state.data_dir, state.cache_dir}) {
    const auto canonical = canonicalize_clean(own);
    if (path_is_under(output, canonical.ok() ? canonical.value() : own)) return refused(Refusal::Output);
  }
  admitted.output = output;
  if (job.estimate && std::isfinite(*job.estimate) && *job.estimate >= 0) admitted.estimate = job.estimate;
  // 7: the graph's filters.
  const AdmissionTable& table = admission_table();
  if (job.filter_script &&
      (job.filter_script->size() > kMaxFilterScriptBytes || mentions_blocked_filter(*job.filter_script) ||
       !graph_filters_listed(*job.filter_script, table))) {
    return refused(Refusal::Filter);
  }
  // 8-10: the arguments.
  ArgumentRules rules;
  rules.table = &table;
  rules.has_script = job.filter_script.has_value();
  if (admitted.graph) rules.graph_file = admitted.graph->path().string();
  rules.sequence = job.sequence;
  rules.duration = job.duration;
  rules.file_roots = roots;
  rules.lists = std::move(lists);
  rules.check_read = [&state](std::string_view text) { return state.scope.check_read_path(text); };
  // Each file admitted again and held open as ffmpeg reads it, through a link
  // in the job's own folder (or a scratch folder of its own without one): a
  // file swapped for a link meanwhile is refused, never read.
  rules.hand_over = [&state, &admitted](const fs::path& file) -> Result<fs::path> {
    FEN_TRY(input, pinned_file_input(
                       file, [&state](std::string_view text) { return state.scope.check_read_path(text); },
                       admitted.temp_dir));
    admitted.held.push_back(input.held);
    admitted.inputs.push_back(input.name);
    return input.name;
  };
  FEN_TRY(args, admit_arguments(job.args, rules));
  admitted.args = std::move(args);
  admitted.shape = read_output_shape(admitted.args, job.filter_script.value_or(std::string()));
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
  // Numbered from the safe name; another export's folder counts as taken.
  paths.held = hold_output_path(output.parent_path() / sanitize_file_name(stem), true, false);
  paths.folder = paths.held.path();
  paths.part_folder = job_part_path(paths.folder, true);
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
  return Json{
      {"jobId", job_id}, {"fraction", fraction}, {"outTime", sample.out_time}, {"speed", sample.speed}, {"eta", eta}};
}

namespace {

// Agreements to replace an existing file, by path: the file's identity when
// the user agreed ("agreed lock").
std::mutex agreed_lock;
std::map<std::string, std::pair<dev_t, ino_t>> agreed;

// Removes a recorded working path from the record when the run is over.
struct WorkingRecord {
  fs::path record;
  fs::path working;
  ~WorkingRecord() { forget_working_path(record, working); }
};

// Makes the working file (or folder of frames) before ffmpeg runs, so that a
// folder the system does not let us write (a system folder, a read-only
// disk) is named in a sentence of its own rather than in ffmpeg's words.
Status make_working(const fs::path& working, bool folder) {
  int err = 0;
  if (folder) {
    if (::mkdir(working.c_str(), 0755) != 0) err = errno;
  } else if (const int fd = ::open(working.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); fd < 0) {
    err = errno;
  } else {
    ::close(fd);
  }
  if (err == 0) return ok_status();
  if (err == EACCES || err == EPERM || err == EROFS) {
    return AppError::of(ErrorKind::Platform, "Fennlow can't write to " + path_text(working.parent_path()) + ".");
  }
  return io_error_from_errno(err);
}

}  // namespace

void note_agreed_replacement(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::lock_guard lock(agreed_lock);
  agreed[path.string()] = {st.st_dev, st.st_ino};
}

bool has_agreed_replacement(const fs::path& path) {
  std::lock_guard lock(agreed_lock);
  return agreed.contains(path.string());
}

bool take_agreed_replacement(const fs::path& path) {
  std::lock_guard lock(agreed_lock);
  const auto it = agreed.find(path.string());
  if (it == agreed.end()) return false;
  const auto identity = it->second;
  agreed.erase(it);
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == identity.first &&
         st.st_ino == identity.second;
}

void sweep_export_leftovers(const fs::path& data_dir, const fs::path& cache_dir) {
  sweep_working_paths(working_files_record(data_dir));
  static const std::regex ours(
      R"(^(graph-)?[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}(\.txt)?$)");
  const auto day_ago = std::chrono::system_clock::now() - std::chrono::hours(24);
  std::error_code ec;
  for (fs::directory_iterator it(cache_dir / "export-tmp", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::smatch m;
    if (!std::regex_match(name, m, ours)) continue;
    const bool graph = m[1].matched;
    if (graph != m[2].matched) continue;
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (graph ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) continue;
    if (std::chrono::system_clock::from_time_t(st.st_mtime) > day_ago) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

Result<std::string> run_export(AppState& state, Host& host, AdmittedExport admitted, CancelSignal* caller_gone) {
  std::vector<std::string>& args = admitted.args;
  // 1-2: ffmpeg writes to a working name of this job's own; frames go into a
  // working folder of its own, made in the folder the user chose.
  // The final name is chosen now and held until the run is over, so that two
  // exports towards one new name never count on the same file; the final
  // move still never replaces what appeared there meanwhile.
  HeldOutput held;
  if (!admitted.sequence) held = hold_output_path(admitted.output, false, has_agreed_replacement(admitted.output));
  fs::path working = job_part_path(held.path(), false);
  fs::path final_path = held.path();
  args.back() = working.string();
  if (admitted.sequence) {
    FEN_TRY(paths, sequence_output_paths(admitted.output));
    args.back() = paths.pattern;
    working = paths.part_folder;
    final_path = paths.folder;
    held = std::move(paths.held);
  }
  const WorkingRecord record{working_files_record(state.data_dir), working};
  note_working_path(record.record, working);
  FEN_CHECK(make_working(working, admitted.sequence));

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
  // graph may encode at a fiftieth of real time; a run that shows no sign of
  // work for a minute waits for an input that gives nothing.
  const double work = admitted.duration > 0 ? admitted.duration : 3600;
  // What the output may become comes from its inputs as read here (a held
  // picture or a title may last up to the ceiling) and from what the job asks
  // ffmpeg to make; the page's estimate may only lower the size, and never
  // below what is asked. Its time is bounded the same way: a picture held for
  // as long as the job's "-t" is made in full.
  OutputBounds bounds = output_bounds(admitted.inputs, kExportSlowestSpeed, kUnknownLengthCeiling);
  bounds.made_bytes = bytes_made_by(admitted.shape, bounds, kExportSlowestSpeed);
  // What ffmpeg writes beside the output in the scratch folder (a first
  // pass's log) counts with it.
  std::vector<fs::path> side;
  if (admitted.temp_dir) side.push_back(*admitted.temp_dir);
  OutputWatch watch(working, admitted.sequence, output_size_cap(admitted.estimate, bounds),
                    output_time_limit(bounds, admitted.shape), std::move(side));
  Status ran = [&]() -> Status {
    if (auto full = watch.check()) return *full;
    FEN_TRY(command, sidecar_command("ffmpeg"));
    // ffmpeg works in the export's scratch folder, where its side files are.
    if (admitted.temp_dir) command.working_dir = *admitted.temp_dir;
    FEN_CHECK(run_with_progress(
        std::move(command), args, false, *job.signal(),
        [&](const FfmpegProgress& sample) {
          host.emit("export-progress", export_progress_json(admitted.job_id, admitted.duration, sample));
        },
        media_time_limit(work + 60, 0.02), nullptr, kErrorTailBytes, no_progress_limit(), &watch));
    // ffmpeg ends well even when a stream of its graph ended early: the file is read back.
    if (admitted.sequence) return ok_status();
    return check_written_length(working, admitted.duration, job.signal().get());
  }();
  if (forget_caller) forget_caller();
  if (!ran.ok() && watch.stopped()) ran = *watch.stopped();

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
  // 9: success. The final name is taken only when free, unless the user
  // agreed to replace the file there; a name taken meanwhile gives the next.
  const bool replace = !admitted.sequence && final_path == admitted.output && take_agreed_replacement(final_path);
  FEN_TRY(placed, move_into_place(working, final_path, admitted.sequence, replace));
  final_path = placed;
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
