#pragma once
// The only way the program starts ffmpeg and ffprobe (the sidecars), which
// sit beside the program's executable.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/jobs.h"
#include "core/output_watch.h"
#include "core/progress.h"
#include "platform/process.h"

namespace fennlow {

// The folder in which sidecars are looked for; none means the executable's own
// folder. The headless host sets it from FENNLOW_SIDECAR_DIR, tests directly.
void set_sidecar_folder(std::optional<std::filesystem::path> folder);

// Where each sidecar run gets a scratch folder of its own as its working
// folder (ffmpeg writes there whatever it writes beside itself); the program's
// start-up names the cache folder's "tmp". When none is set, or it cannot be
// made, the system's temporary folder serves.
void set_sidecar_scratch_area(std::optional<std::filesystem::path> folder);

// The sidecar's process settings (the program; standard input is always the
// null device; a new scratch folder as its working folder, removed once the
// child is gone), or ffmpeg_missing when no such file is there. Checked on
// every call.
Result<SpawnOptions> sidecar_command(std::string_view name);

// Runs a sidecar to its end and answers its standard output. A non-zero exit
// is ffmpeg with the failure reason; past the time limit the child is killed
// and the run fails.
Result<std::string> run_sidecar(std::string_view name, const std::vector<std::string>& args,
                                std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

enum class RunEnd { Exited, Cancelled, TimedOut, Stalled, Stopped };

// What ends a run besides its own end: the caller going away (a cancel gives
// `cancelled`), and the time its work may take (past it the child is killed
// and the run fails with a sentence that names the limit).
struct RunWatch {
  CancelSignal* cancel = nullptr;
  std::optional<std::chrono::milliseconds> time_limit;
};
// As above, watched; `err_tail`, when given, receives the end of the error
// output whatever the outcome.
Result<std::string> run_sidecar(std::string_view name, const std::vector<std::string>& args, const RunWatch& watch,
                                std::string* err_tail = nullptr);

// The time one run may take: a floor for starting and reading the file's
// headers, plus `work_seconds` of media gone through at no less than `speed`
// times real time.
std::chrono::milliseconds media_time_limit(double work_seconds = 0, double speed = 1);
// Every limit of media_time_limit multiplied by `scale` (tests shorten them).
void set_media_time_scale(double scale);
// The failure of a run stopped at its limit: ffmpeg "it took longer than 90 seconds".
AppError time_limit_error(std::chrono::milliseconds limit);
// The error of a watched run that did not exit by itself, or nothing when it did.
std::optional<AppError> run_end_error(RunEnd end, std::chrono::milliseconds limit);

// How long a long run may show no sign of work (no progress reported, no
// processor time used) before it is stopped: it waits for something that never
// comes, such as a named pipe put where a file was. A minute; tests shorten it.
std::chrono::milliseconds no_progress_limit();
void set_no_progress_limit(std::chrono::milliseconds limit);
// The failure of a run stopped that way: ffmpeg "it made no progress for 60 seconds".
AppError no_progress_error(std::chrono::milliseconds limit);

// Files that come from the user or the network (a granted media file, a
// library file, a download, an export's or a conversion's input) are read by
// content as well as by name: a playlist, manifest or list hidden under a
// media name would have ffmpeg read files nobody granted. Every ffmpeg and
// ffprobe input naming such a file goes through file_input() (or, where the
// name is already safe, file_input_guard_args() before its "-i").

// Files with more streams than any real footage has are refused by the
// demuxer before a decoder opens for each, and no picture larger than
// kMaxPicturePixels is ever decoded.
inline constexpr uint32_t kMaxInputStreams = 128;
inline constexpr uint64_t kMaxPicturePixels = 120'000'000;

// The demuxers (ffmpeg 5.1's names) of the media formats we read: containers,
// sound and picture formats only, never one that reads a list of other files
// (hls, dash, concat, ffconcat and the like).
std::string_view media_format_allow_list();

// The input options that go before such a file's "-i": the file protocol
// only, the demuxers of media_format_allow_list() only, the stream and
// picture caps.
std::vector<std::string> file_input_guard_args();
// The same for a job's own ffconcat list: the concat reader for the list, and
// the same protocols and formats for every file it names.
std::vector<std::string> list_input_guard_args();

// The name under which a run hands such a file to ffmpeg, so that ffmpeg
// reads it as that one file: its own, or, when it holds "%" (which ffmpeg's
// picture reader takes for a frame pattern), a link in a scratch folder of
// its own, which `held` keeps until the run is done.
struct FileInput {
  std::filesystem::path name;
  std::shared_ptr<const void> held;
};
Result<FileInput> file_input(const std::filesystem::path& file);
// A user's file as the scope admits it at the moment a run starts, so that a
// file swapped for a link (or a folder for one) after its job was checked
// never has ffmpeg read what was not granted: `check` (the scope's read
// check) answers where the name leads now; the file there is opened without
// following a link at its end, and the file actually opened must be that very
// one. ffmpeg reads it through a link in `folder` (the job's own; else a
// scratch folder of its own) named as link_input_file() names it, which leads
// to "/proc/<this process>/fd/<n>": a name that cannot lead anywhere else
// however the user's folders change, and never a pattern. `held` keeps the
// descriptor open until the run is done. The scope's refusal, or not_found,
// otherwise.
using ScopeCheck = std::function<Result<std::filesystem::path>(std::string_view)>;
Result<FileInput> pinned_file_input(const std::filesystem::path& file, const ScopeCheck& check,
                                    const std::optional<std::filesystem::path>& folder = std::nullopt);
// The file this process holds open as `fd`, handed to ffmpeg as that very file whatever
// becomes of its name: a link named like `like` (its extension, by which ffmpeg tells some
// picture formats) in a scratch folder of its own, leading to "/proc/<this process>/fd/<fd>".
// `held` keeps the folder; the caller keeps the descriptor open until the run is done.
Result<FileInput> descriptor_input(int fd, const std::filesystem::path& like);
// file_input_guard_args(), then "-i" and the name handed over.
std::vector<std::string> file_input_args(const std::filesystem::path& name);

// A link to `file` in `folder` under a name free of "%" ("input-<random>"
// with the file's extension when that is plain letters and digits).
Result<std::filesystem::path> link_input_file(const std::filesystem::path& folder, const std::filesystem::path& file);

// Removes the scratch folders in `area` that runs of a process no longer
// alive left behind (a crash or a kill). Only our own names are touched.
void sweep_dead_scratch_runs(const std::filesystem::path& area);

// The last non-empty line of a sidecar's error output, at most 200 characters,
// or "it gave no reason".
std::string sidecar_failure_reason(std::string_view error_output);

// Runs a long ffmpeg job that writes "-progress" "pipe:1", handing each progress
// sample to `on_sample`; a cancel kills the child and answers cancelled.
// Past `time_limit` the child is killed and the run fails with time_limit_error.
// `err_tail`, when given, receives the last `err_limit` bytes of the error output.
// With `quiet_limit`, a run that shows no sign of work for that long is killed
// and fails with no_progress_error. With `watch`, its output is looked at
// every kOutputLookInterval and with every sample (before `on_sample` sees
// it); once the watch says stop, the child is killed and the run fails with
// the watch's error.
Status run_with_progress(SpawnOptions command, const std::vector<std::string>& args, bool below_normal,
                         CancelSignal& cancel, const std::function<void(const FfmpegProgress&)>& on_sample,
                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                         std::string* err_tail = nullptr, size_t err_limit = 4096,
                         std::optional<std::chrono::milliseconds> quiet_limit = std::nullopt,
                         OutputWatch* watch = nullptr);

// ffmpeg's picture writer reads the names it writes as patterns ("%d",
// "%03d", "%%"), so a "%" in the cache folder's path would send pictures
// elsewhere. A sequence: the folder with every "%" of its own doubled, then
// "/" and `pattern` ("%03d.jpg").
std::string picture_sequence_output(const std::filesystem::path& folder, std::string_view pattern);

// How many bytes of a run's error output are kept for its failure reason.
inline constexpr size_t kErrorTailBytes = 4096;

// Serving a started child: its standard output goes to `on_out` in pieces of at
// most `out_chunk` bytes (answering false stops the reading and closes the pipe),
// its error output into `err_tail` (the last kErrorTailBytes bytes). Both pipes
// are read at the same time, so the child never stalls on a full one. After a
// piece smaller than `small_piece` (0: smaller than `out_chunk`), standard
// output rests for `gather` so that a child writing in small pieces does not
// wake the reader for every one; after a larger piece it is read again at once,
// since a child writing that fast would fill the pipe while the reader rests.
struct ChildRun {
  std::function<bool(std::string_view)> on_out;
  size_t out_chunk = 65536;
  std::chrono::milliseconds gather{0};
  size_t small_piece = 0;
  std::string* err_tail = nullptr;
  size_t err_limit = 4096;  // kErrorTailBytes; larger for a report that must be read whole
  CancelSignal* cancel = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A child that writes nothing to its standard output and uses next to no
  // processor time for this long is killed (`stalled`). It is looked at each
  // quarter of the span, so it ends within a quarter past the span.
  std::optional<std::chrono::milliseconds> quiet_limit;
  // Asked every `look_every` and after each piece of standard output whether
  // the child may go on; false kills it (`stopped`).
  std::function<bool()> keep_going;
  std::chrono::milliseconds look_every{0};
};
struct RunOutcome {
  RunEnd end;
  ChildExit exit;
};
// Returns once both pipes ended and the child was reaped, or once a cancel,
// the deadline, the quiet limit or `keep_going` killed and reaped it. A failed
// read of standard output kills the child and is answered as its system error.
Result<RunOutcome> serve_child(ChildProcess& child, const ChildRun& run);

}  // namespace fennlow
