#pragma once
// The conversion queue: every job of this run of the program, in the order
// added, in memory only. It decides which jobs run (at most `concurrency` at
// once, in order), carries the page's pause, resume, cancel and hold to the
// runs, and tells the page of every change with a snapshot on
// "convert-progress". One lock ("convert lock") guards it, held only for
// in-memory work: snapshots are copied under it and sent after.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "convert/job_records.h"
#include "core/jobs.h"

namespace fennlow {

class Host;
struct AppState;

enum class ConvertState : uint8_t { Queued, Running, Paused, Done, Failed, Cancelled };
const char* convert_state_name(ConvertState state);
bool is_finished(ConvertState state);

// From the queue to one run of a job: 0 run, 1 pause, 2 cancel. Any value
// other than 0 also sets `stop`, which ends the run's ffmpeg at once.
class RunSignal {
 public:
  enum Value : int { Run = 0, Pause = 1, Cancel = 2 };
  void send(Value v);
  Value value() const;
  const std::shared_ptr<CancelSignal>& stop() const { return stop_; }

 private:
  mutable std::mutex m_;
  Value value_ = Run;
  std::shared_ptr<CancelSignal> stop_ = std::make_shared<CancelSignal>();
};

struct ConvertJob {
  std::string id;
  std::string name;
  ConvertState state = ConvertState::Queued;
  double fraction = 0;
  std::optional<double> eta;
  double speed = 0;
  std::string step = "Waiting";
  std::string output;
  bool sequence = false;
  bool fell_back = false;
  std::optional<std::string> error;
  std::optional<uint64_t> bytes;
  std::shared_ptr<const ConvertPlan> plan;
  std::shared_ptr<RunSignal> signal;
  bool pausing = false;
};

// One snapshot as the page sees it, keys in their fixed order.
Json convert_job_json(const ConvertJob& job);

// What a started run receives.
struct StartedRun {
  std::string id;
  std::shared_ptr<const ConvertPlan> plan;
  std::shared_ptr<RunSignal> signal;
};

class ConvertQueue : public std::enable_shared_from_this<ConvertQueue> {
 public:
  // Where runs and events go; set once at start-up (tests give their own).
  std::function<void(const std::string&, const Json&)> emit;
  std::function<void(StartedRun)> launch;

  // The routines of the queue; each takes the lock briefly itself.
  void start_queued_jobs();
  Json list();
  void pause(const std::string& id);
  void resume(const std::string& id);
  void cancel(const std::string& id);
  void hold(bool held);
  unsigned set_concurrency(uint64_t n);
  Json clear();
  void remove(const std::string& id);
  // The output of a done job: not_found for an unknown id, invalid "That file isn't ready yet." otherwise.
  Result<std::filesystem::path> finished_output_path(const std::string& id);

  // Adding jobs.
  // Whether a queued, running or paused job writes this output.
  bool job_file_is_busy(const std::filesystem::path& path);
  bool output_path_taken(const std::filesystem::path& folder);
  void remember_output_folder(const std::filesystem::path& folder);
  // Appends under one hold of the lock, choosing the job's free output name
  // there, so two calls never pick one name. Answers the snapshot, or the
  // refusal of a repeated id.
  // `choose_output` gets the busy test to use (the list as it stands).
  using BusyTest = std::function<bool(const std::filesystem::path&)>;
  Result<Json> append(ConvertJob job, const std::function<std::filesystem::path(const BusyTest&)>& choose_output);

  // The runner's side.
  void set_step(const std::string& id, const std::string& step);
  // Progress under the lock; the snapshot to send, or none when the job is gone.
  std::optional<Json> progress(const std::string& id, double fraction, double speed, double elapsed);
  std::optional<Json> fall_back(const std::string& id);
  void record_output_path(const std::string& id, const std::filesystem::path& path);

  struct Outcome {
    enum class Kind { Done, Cancelled, Paused, Failed } kind;
    uint64_t bytes = 0;
    std::string why;
    // `why` is a whole sentence of its own rather than the video engine's reason.
    bool sentence = false;
  };
  // Writes a run's end into the queue; answers the snapshot to send and, when
  // the queue has gone quiet, the done and failed counts to notify.
  struct Finished {
    std::optional<Json> snapshot;
    std::optional<std::pair<uint32_t, uint32_t>> notify;
  };
  Finished finish(const std::string& id, const Outcome& outcome);

  size_t size();

 private:
  void emit_snapshot(const Json& snapshot);
  ConvertJob* find(const std::string& id);  // under the lock
  bool busy_locked(const std::filesystem::path& path) const;

  std::mutex lock_;  // "convert lock"
  std::vector<ConvertJob> jobs_;
  std::set<std::string> folders_;
  unsigned concurrency_ = 2;
  uint32_t done_unreported_ = 0;
  uint32_t failed_unreported_ = 0;
  bool held_ = false;
};

}  // namespace fennlow
