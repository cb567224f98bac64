#pragma once
// `start_export`: the page's job is admitted (nothing of it reaches ffmpeg
// before every check passed), then run under a working name with progress
// events, cancellable as "export:" + job id, and moved to its final name only
// when ffmpeg succeeded.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/jobs.h"
#include "core/output_naming.h"
#include "core/output_watch.h"
#include "core/progress.h"
#include "export/job.h"
#include "ipc/dispatcher.h"
#include "ipc/host.h"

namespace fennlow {

// The graph file handed to ffmpeg; removed when dropped, whatever happened.
class GraphFile {
 public:
  explicit GraphFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~GraphFile();
  GraphFile(const GraphFile&) = delete;
  GraphFile& operator=(const GraphFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What the run needs of an admitted job.
struct AdmittedExport {
  std::string job_id;
  std::filesystem::path output;   // as the write check answered it
  std::vector<std::string> args;  // the graph file in place, file inputs limited
  std::unique_ptr<GraphFile> graph;
  std::optional<std::string> temp_dir_text;       // as the page sent it
  std::optional<std::filesystem::path> temp_dir;  // canonical
  bool sequence = false;
  double duration = 0;
  std::optional<double> estimate;                 // bytes the page expects
  OutputShape shape;                              // what the admitted job asks ffmpeg to make
  std::vector<std::filesystem::path> inputs;      // the files it reads as held, whose facts bound its output
  std::vector<std::shared_ptr<const void>> held;  // the inputs held open while the job runs
};

// Whether the user agreed to replace the file now at `path` (the save dialog
// asked about it). The agreement holds for that very file only, once.
void note_agreed_replacement(const std::filesystem::path& path);
bool take_agreed_replacement(const std::filesystem::path& path);
// Whether an agreement for `path` is recorded, without taking it.
bool has_agreed_replacement(const std::filesystem::path& path);

// At start: scratch folders and graph files in "export-tmp" older than a day
// (a refused job leaves its folder), and working files of exports a crash
// left in the user's folders.
void sweep_export_leftovers(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir);

// The scratch root, "export-tmp" in the cache folder, made when missing and
// answered canonical.
Result<std::filesystem::path> export_scratch_root(const AppState& state);

// The admission sequence: the scratch root, the scratch folder, the graph's
// file references, the side files (written), the graph file (written), the
// output, the graph's filters, the argument walk, the progress option.
Result<AdmittedExport> admit_export(AppState& state, const std::string& job_id, const FfmpegJob& job,
                                    const std::optional<std::string>& temp_dir);

// The three paths of a frame-sequence export for an output such as clip.png:
// the frame folder ("clip", numbered when taken), its working folder beside
// it, and the pattern ffmpeg writes ("clip-%05d.png" inside the working folder).
struct SequencePaths {
  // The frame folder, held for this export until it is over.
  HeldOutput held;
  std::filesystem::path folder;
  std::filesystem::path part_folder;
  std::string pattern;
};
Result<SequencePaths> sequence_output_paths(const std::filesystem::path& output);

// The "export-progress" payload of one progress sample.
Json export_progress_json(const std::string& job_id, double duration, const FfmpegProgress& sample);

// The run of an admitted job; answers the final path (for frames, the first
// frame's). `caller_gone` ends the run like a cancel.
Result<std::string> run_export(AppState& state, Host& host, AdmittedExport admitted, CancelSignal* caller_gone);

Reply start_export_command(Call& call);

}  // namespace fennlow
