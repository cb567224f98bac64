/*
 * Turns the jobs of one page call into queue entries, each with a checked plan and an output path.
 * convert_add takes them in order: check_job has check_job_content build the plan from working
 * files and steps, then settles the output folder, and the queue picks the free name while
 * appending. The read check and the length lookup are passed in as functions, so the content
 * checks need neither the app state nor the queue. Starting the queue comes last, after the loop
 * over the jobs.
 */
#include "convert/add.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "base/lower.h"
#include "base/numbers.h"
#include "convert/media_info.h"
#include "convert/step_check.h"
#include "core/app_state.h"
#include "core/concat_list.h"
#include "core/file_io.h"
#include "core/filter_graph.h"
#include "core/output_naming.h"
#include "core/path_scope.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxSteps = 12;
constexpr size_t kMaxFiles = 8;
constexpr size_t kMaxListBytes = 8388608;
constexpr uint64_t kMaxSubtitleBytes = 10485760;
constexpr size_t kMaxNameChars = 200;

constexpr std::array<std::string_view, 18> kExtensions = {"mp4", "mov",  "mkv",  "webm", "avi",  "mxf",
                                                          "gif", "webp", "apng", "png",  "jpg",  "tif",
                                                          "m4a", "mp3",  "wav",  "aiff", "flac", "opus"};
constexpr std::array<std::string_view, 4> kSubtitleExtensions = {"srt", "vtt", "ass", "ssa"};

template <size_t N>
bool is_one_of(std::string_view a, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Accepts 1 to 64 ASCII letters, digits, hyphens and underscores. The ranges are spelled out, so
// the locale has no say.
bool valid_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The program's own folders hold its state and caches: conversions never write there.
bool is_own_folder(const AppState& state, const fs::path& canonical) {
  // The argument must already be canonical, because the own folders are brought to that form
  // before comparing. If that fails for one of them, its stored path is compared as it is, so the
  // folder is still guarded.
  for (const fs::path& own : {state.data_dir, state.cache_dir}) {
    const auto c = canonicalize_clean(own);
    if (path_is_under(canonical, c.ok() ? c.value() : own)) return true;
  }
  return false;
}

// One job, checked; the plan and the queue entry without its output.
struct CheckedJob {
  // The entry has no plan of its own until convert_add moves the plan below into shared ownership.
  ConvertJob entry;
  ConvertPlan plan;
  fs::path folder;
};

}  // namespace

// Files are checked before steps because the step check works from the file names and list files
// gathered in the context. A failure can leave the plan partly filled, so the caller must drop it,
// as check_job does by returning the error instead of its job.
Status check_job_content(const ConvertJobIn& in, const ReadCheck& check_read, ConvertPlan& plan,
                         const LengthOf& length_of) {
  // 1-3: id, type, size.
  if (!valid_id(in.id)) return convert_refused("id");
  if (!is_one_of(std::string_view(in.extension), kExtensions))
    return AppError::invalid("That file type isn't supported.");
  // A job needs at least one step but may have no working files.
  if (in.steps.empty() || in.steps.size() > kMaxSteps || in.files.size() > kMaxFiles) return convert_refused("size");
  std::vector<fs::path> inputs;
  // 4: the working files.
  StepContext context;
  context.check_read = check_read;
  context.length_of = length_of;
  context.sequence = in.sequence;
  context.extension = in.extension;
  for (const auto& file : in.files) {
    // Names must be unique within a job, since the context knows files by name alone.
    if (!check_step_file_name(file.name) || context.file_names.contains(file.name)) return convert_refused("file");
    const std::string ext = file.name.substr(file.name.rfind('.') + 1);
    PreparedFile prepared;
    prepared.name = file.name;
    // A working file is either a list given as text, which must be .txt, or a subtitle copied from
    // a path. Giving both or neither is refused.
    if (file.text) {
      if (file.copy_from || ext != "txt" || file.text->size() > kMaxListBytes) return convert_refused("file");
      FEN_TRY(text, check_ffconcat_list(*file.text, check_read, inputs));
      prepared.text = std::move(text);
      // What goes into the plan is the list as rewritten by the check, not the page's text. The
      // paths it names have joined the inputs by now, and the file's name is noted as a list for
      // the step check.
      context.list_files.insert(file.name);
    } else {
      if (!file.copy_from || !is_one_of(std::string_view(ext), kSubtitleExtensions)) return convert_refused("file");
      FEN_TRY(source, check_read(*file.copy_from));
      FEN_CHECK(require_regular_file(source));
      const std::string source_ext = source.extension().string();
      // The length test comes first so that substr(1) has something after the dot. Lower-casing
      // lets "Film.SRT" pass as srt. Both the job's file name and the real source need a subtitle
      // extension, but the two may differ.
      if (source_ext.size() < 2 ||
          !is_one_of(std::string_view(unicode_lower(source_ext.substr(1))), kSubtitleExtensions)) {
        return convert_refused("file");
      }
      std::error_code ec;
      const auto size = fs::file_size(source, ec);
      // A file of exactly 10485760 bytes still passes.
      if (!ec && size > kMaxSubtitleBytes) return AppError::invalid("That subtitle file is too big.");
      prepared.source = source;
    }
    context.file_names.insert(file.name);
    plan.files.push_back(std::move(prepared));
  }
  // 5-6: the steps, and the software steps from the same start.
  FEN_TRY(steps, check_convert_steps(in.steps, context, inputs));
  plan.steps = std::move(steps);
  // Three cases stay distinct: no fallback leaves the plan's empty, an empty list gives a fallback
  // with no steps, and a filled one is checked against the same context. Its inputs join those of
  // the main steps.
  if (in.fallback) {
    if (in.fallback->empty()) {
      plan.fallback.emplace();
    } else {
      FEN_TRY(fallback, check_convert_steps(*in.fallback, context, inputs));
      plan.fallback = std::move(fallback);
    }
  }
  // 7-8: the inputs in path order.
  std::sort(inputs.begin(), inputs.end());
  // Dropping duplicates relies on the sort, as unique removes only equal neighbours: a, b, a
  // becomes a, a, b and then a, b.
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
  // The first input must have a parent folder because check_job may use it as the output folder.
  if (inputs.empty() || !inputs.front().has_parent_path()) return AppError::invalid("Add a file first.");
  plan.inputs = std::move(inputs);
  plan.extension = in.extension;
  plan.sequence = in.sequence;
  plan.estimate = in.estimate;
  return ok_status();
}

namespace {

// The lengths of the files a call's jobs read, probed once each when a step
// with a generated source asks.
using KnownLengths = std::map<fs::path, std::optional<double>>;

Result<CheckedJob> check_job(AppState& state, ConvertQueue& queue, const ConvertJobIn& in, KnownLengths& lengths) {
  CheckedJob job;
  FEN_CHECK(check_job_content(
      in, [&state](std::string_view text) { return state.scope.check_read_path(text); }, job.plan,
      [&lengths](const fs::path& file) {
        // Unknown lengths are remembered too, so a file whose probe gave no answer is not probed
        // again for later steps or jobs.
        const auto known = lengths.find(file);
        if (known != lengths.end()) return known->second;
        return lengths[file] = probed_length(file);
      }));
  const auto& inputs = job.plan.inputs;
  // 9: the folder: beside an input, or one the user picked.
  if (in.folder) {
    FEN_TRY(folder, check_output_folder(state, *in.folder));
    // Beside means the very folder that holds an input; a parent or a subfolder of it does not
    // count. The queue is asked only when no input lies there.
    const bool beside =
        std::any_of(inputs.begin(), inputs.end(), [&](const fs::path& p) { return p.parent_path() == folder; });
    if (!beside && !queue.output_path_taken(folder)) return AppError::path_not_allowed();
    job.folder = folder;
  } else {
    // Inputs are sorted, so the choice does not depend on the order the page gave: /b/x.mov and
    // /a/y.mov write to /a. This path skips check_output_folder, hence its own test against the
    // program's folders.
    job.folder = inputs.front().parent_path();
    if (is_own_folder(state, job.folder)) return AppError::path_not_allowed();
  }
  job.entry.id = in.id;
  job.entry.name = first_code_points(in.name, kMaxNameChars);
  job.entry.sequence = in.sequence;
  return job;
}

}  // namespace

// The folder tests run on the canonical form, and that form is returned, so callers must use the
// result rather than the text they passed.
Result<fs::path> check_output_folder(const AppState& state, std::string_view text) {
  FEN_TRY(path, check_path_arg(text));
  auto canonical = canonicalize_clean(path);
  if (!canonical.ok()) return AppError::path_not_allowed();
  std::error_code ec;
  if (!fs::is_directory(canonical.value(), ec)) return AppError::path_not_allowed();
  if (is_own_folder(state, canonical.value())) return AppError::path_not_allowed();
  return canonical.value();
}

// Binds the general list check to this queue's rules: which names count as job files, and the
// refusal given for a bad list.
Result<std::string> check_ffconcat_list(std::string_view text, const ReadCheck& check_read,
                                        std::vector<fs::path>& inputs) {
  return check_concat_list(text, check_read, inputs, check_step_file_name, convert_refused("list"));
}

Result<Json> convert_add(AppState& state, ConvertQueue& queue, const std::vector<ConvertJobIn>& jobs) {
  // Counted before the first job is checked, so an oversized call appends nothing.
  if (jobs.size() > kMaxConvertJobs) return AppError::invalid("That's too many files at once.");
  Json added = Json::array();
  // Shared by the jobs of this call and dropped with it, so a file that changes is probed afresh
  // by the next call.
  KnownLengths lengths;
  for (const auto& in : jobs) {
    FEN_TRY(job, check_job(state, queue, in, lengths));
    // The plan is moved out of the job here, so the inputs must be read back through the entry
    // from now on.
    job.entry.plan = std::make_shared<ConvertPlan>(std::move(job.plan));
    // 10-11: the free name and the append under one hold of the queue lock.
    const std::vector<fs::path> inputs = job.entry.plan->inputs;
    // The naming callback uses these copies because the entry is moved into append in the same
    // expression.
    const fs::path folder = job.folder;
    const std::string stem = in.stem;
    const std::string extension = in.extension;
    const bool sequence = in.sequence;
    FEN_TRY(snapshot, queue.append(std::move(job.entry), [&](const ConvertQueue::BusyTest& busy) {
      return unique_output_path(folder, stem, extension, sequence, busy, inputs);
    }));
    added.push_back(std::move(snapshot));
  }
  // A refused job returns from inside the loop and so skips this start.
  queue.start_queued_jobs();
  return added;
}

}  // namespace fennlow
