/*
 * Keeps the list of conversion jobs and moves each one between its states. append adds a queued
 * job and start_queued_jobs hands queued jobs to launch. The run then reports back through
 * set_step, progress, fall_back and finally finish, which settles the state. Pause and cancel
 * reach a live run only through its RunSignal. append and finish start nothing themselves, so a
 * free slot is filled at the next start_queued_jobs. The mutex is not recursive, so emit, launch
 * and the public methods are called after it is released.
 */
#include "convert/queue.h"

#include <algorithm>
#include <cmath>

namespace fennlow {

namespace fs = std::filesystem;

const char* convert_state_name(ConvertState state) {
  switch (state) {
    case ConvertState::Queued: return "queued";
    case ConvertState::Running: return "running";
    case ConvertState::Paused: return "paused";
    case ConvertState::Done: return "done";
    case ConvertState::Failed: return "failed";
    case ConvertState::Cancelled: return "cancelled";
  }
  return "queued";
}

// pause, resume and cancel leave a job in one of these states alone, and only such a job can be
// cleared or removed.
bool is_finished(ConvertState state) {
  return state == ConvertState::Done || state == ConvertState::Failed || state == ConvertState::Cancelled;
}

void RunSignal::send(Value v) {
  {
    std::lock_guard guard(m_);
    // Stored before the stop goes out, so a run woken by the stop already finds the reason in
    // value().
    value_ = v;
  }
  // Called outside m_, so whatever the stop sets off can read value() without blocking. Sending
  // Run does not take back a stop already sent.
  if (v != Run) stop_->cancel();
}

RunSignal::Value RunSignal::value() const {
  std::lock_guard guard(m_);
  return value_;
}

namespace {

// JSON has no form for NaN or infinity.
Json finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

Json convert_job_json(const ConvertJob& job) {
  Json j = Json::object();
  j["id"] = job.id;
  j["name"] = job.name;
  j["state"] = convert_state_name(job.state);
  j["fraction"] = finite_or_null(job.fraction);
  // The eta key is present even when unknown, as null, while error and bytes are left out until
  // they are set.
  j["eta"] = job.eta ? finite_or_null(*job.eta) : Json(nullptr);
  j["speed"] = finite_or_null(job.speed);
  j["step"] = job.step;
  j["output"] = job.output;
  j["sequence"] = job.sequence;
  j["fellBack"] = job.fell_back;
  if (job.error) j["error"] = *job.error;
  if (job.bytes) j["bytes"] = *job.bytes;
  return j;
}

// The pointer leads into jobs_, so it holds only while the lock is held and nothing is added or
// erased.
ConvertJob* ConvertQueue::find(const std::string& id) {
  for (auto& job : jobs_) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

void ConvertQueue::emit_snapshot(const Json& snapshot) {
  if (emit) emit("convert-progress", snapshot);
}

size_t ConvertQueue::size() {
  std::lock_guard guard(lock_);
  return jobs_.size();
}

void ConvertQueue::start_queued_jobs() {
  std::vector<std::pair<Json, StartedRun>> started;
  {
    std::lock_guard guard(lock_);
    if (held_) return;
    size_t running = static_cast<size_t>(std::count_if(
        jobs_.begin(), jobs_.end(), [](const ConvertJob& j) { return j.state == ConvertState::Running; }));
    for (auto& job : jobs_) {
      // With a concurrency of 2, one job running and three queued, only the first queued job
      // starts. Lowering the limit stops no run; it just keeps new ones from starting.
      if (running >= concurrency_) break;
      if (job.state != ConvertState::Queued) continue;
      // Each start gets a fresh signal, because a stop sent to an earlier run would still be set
      // on the old one.
      job.signal = std::make_shared<RunSignal>();
      // Marked under the lock, so a second call at the same moment cannot start the same job
      // twice.
      job.state = ConvertState::Running;
      job.step = "Starting";
      job.error.reset();
      started.emplace_back(convert_job_json(job), StartedRun{job.id, job.plan, job.signal});
      ++running;
    }
  }
  for (auto& [snapshot, run] : started) {
    // Sent before launch, so the page hears that the job is running before the run can report
    // anything.
    emit_snapshot(snapshot);
    if (launch) launch(std::move(run));
  }
}

Json ConvertQueue::list() {
  std::lock_guard guard(lock_);
  Json out = Json::array();
  for (const auto& job : jobs_) out.push_back(convert_job_json(job));
  return out;
}

void ConvertQueue::pause(const std::string& id) {
  Json snapshot;
  {
    std::lock_guard guard(lock_);
    ConvertJob* job = find(id);
    if (job == nullptr) return;
    if (job->state == ConvertState::Running) {
      if (job->signal) job->signal->send(RunSignal::Pause);
      // Paused with pausing set means the run has been told to stop but has not reported its end.
      // finish clears the flag.
      job->pausing = true;
      job->state = ConvertState::Paused;
      job->eta.reset();
      job->speed = 0;
    } else if (job->state == ConvertState::Queued) {
      job->state = ConvertState::Paused;
    } else {
      return;
    }
    snapshot = convert_job_json(*job);
  }
  emit_snapshot(snapshot);
  start_queued_jobs();
}

void ConvertQueue::resume(const std::string& id) {
  Json snapshot;
  {
    std::lock_guard guard(lock_);
    ConvertJob* job = find(id);
    if (job == nullptr || job->state != ConvertState::Paused) return;
    // The run has not ended yet, so the job goes back to Running. If ffmpeg was already stopped,
    // finish receives a Paused outcome and queues the job again.
    if (job->pausing) {
      if (job->signal) job->signal->send(RunSignal::Run);
      job->pausing = false;
      job->state = ConvertState::Running;
    } else {
      job->state = ConvertState::Queued;
      job->step = "Waiting";
    }
    snapshot = convert_job_json(*job);
  }
  emit_snapshot(snapshot);
  start_queued_jobs();
}

void ConvertQueue::cancel(const std::string& id) {
  Json snapshot;
  {
    std::lock_guard guard(lock_);
    ConvertJob* job = find(id);
    if (job == nullptr || is_finished(job->state)) return;
    // A signal exists from the start of a run until finish, so this also covers a job whose pause
    // is still under way. A queued job, or a paused one whose run has ended, has none and is
    // cancelled right here.
    if (job->signal) {
      // The run stops ffmpeg and reports the job cancelled when it has.
      job->signal->send(RunSignal::Cancel);
      return;
    }
    job->state = ConvertState::Cancelled;
    job->step = "Cancelled";
    snapshot = convert_job_json(*job);
  }
  emit_snapshot(snapshot);
  start_queued_jobs();
}

void ConvertQueue::hold(bool held) {
  std::vector<std::string> ids;
  {
    std::lock_guard guard(lock_);
    // Set before the jobs are paused: pause ends by calling start_queued_jobs, which would
    // otherwise fill each freed slot with the next queued job.
    held_ = held;
    for (const auto& job : jobs_) {
      // Releasing takes every paused job, including one paused on its own. Only ids are gathered
      // here, since pause and resume take the lock themselves and check the state again.
      const bool change = held ? (job.state == ConvertState::Queued || job.state == ConvertState::Running)
                               : job.state == ConvertState::Paused;
      if (change) ids.push_back(job.id);
    }
  }
  for (const auto& id : ids) {
    if (held) {
      pause(id);
    } else {
      resume(id);
    }
  }
  // On release this also starts jobs that were added during the hold, even when no job was paused.
  start_queued_jobs();
}

unsigned ConvertQueue::set_concurrency(uint64_t n) {
  unsigned applied;
  {
    std::lock_guard guard(lock_);
    // Clamped before narrowing, so 0 gives 1, 20 gives 8, and a value too large for unsigned gives
    // 8 instead of wrapping round.
    concurrency_ = static_cast<unsigned>(std::clamp<uint64_t>(n, 1, 8));
    applied = concurrency_;
  }
  start_queued_jobs();
  return applied;
}

Json ConvertQueue::clear() {
  std::lock_guard guard(lock_);
  // Unfinished jobs stay, because their runs still report by id.
  std::erase_if(jobs_, [](const ConvertJob& j) { return is_finished(j.state); });
  Json out = Json::array();
  for (const auto& job : jobs_) out.push_back(convert_job_json(job));
  return out;
}

void ConvertQueue::remove(const std::string& id) {
  std::lock_guard guard(lock_);
  const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const ConvertJob& j) { return j.id == id; });
  if (it != jobs_.end() && is_finished(it->state)) jobs_.erase(it);
}

Result<fs::path> ConvertQueue::finished_output_path(const std::string& id) {
  std::lock_guard guard(lock_);
  const ConvertJob* job = find(id);
  if (job == nullptr) return AppError::not_found();
  if (job->state != ConvertState::Done) return AppError::invalid("That file isn't ready yet.");
  return fs::path(job->output);
}

bool ConvertQueue::job_file_is_busy(const fs::path& path) {
  std::lock_guard guard(lock_);
  return busy_locked(path);
}

// Needs the lock held; job_file_is_busy is the form that takes it. Paths are compared as written,
// without resolving them.
bool ConvertQueue::busy_locked(const fs::path& path) const {
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const ConvertJob& j) {
    const bool active =
        j.state == ConvertState::Queued || j.state == ConvertState::Running || j.state == ConvertState::Paused;
    return active && fs::path(j.output) == path;
  });
}

bool ConvertQueue::output_path_taken(const fs::path& folder) {
  std::lock_guard guard(lock_);
  return folders_.contains(folder.string());
}

void ConvertQueue::remember_output_folder(const fs::path& folder) {
  std::lock_guard guard(lock_);
  // Nothing takes a folder out again, so it stays taken even after its jobs are cleared.
  folders_.insert(folder.string());
}

Result<Json> ConvertQueue::append(ConvertJob job, const std::function<fs::path(const BusyTest&)>& choose_output) {
  std::lock_guard guard(lock_);
  if (find(job.id) != nullptr) return AppError::invalid("That job is already in the queue.");
  // The free name is chosen under the same hold as the append, so a second
  // call cannot pick it meanwhile. The busy test is this queue's own list.
  const fs::path output = choose_output([this](const fs::path& path) { return busy_locked(path); });
  job.output = path_text(output);
  // The plan is shared and const, so the output goes into a copy. job.plan must not be null.
  auto plan = std::make_shared<ConvertPlan>(*job.plan);
  plan->output = output;
  job.plan = std::move(plan);
  jobs_.push_back(std::move(job));
  return convert_job_json(jobs_.back());
}

void ConvertQueue::set_step(const std::string& id, const std::string& step) {
  std::lock_guard guard(lock_);
  // Sends nothing; the new step shows in the next snapshot.
  if (ConvertJob* job = find(id)) job->step = step;
}

std::optional<Json> ConvertQueue::progress(const std::string& id, double fraction, double speed, double elapsed) {
  std::lock_guard guard(lock_);
  ConvertJob* job = find(id);
  if (job == nullptr) return std::nullopt;
  // A late report from a run being paused must not bring back the speed and eta that pause
  // cleared.
  if (job->state == ConvertState::Running) {
    job->fraction = fraction;
    job->speed = speed;
    // Too early the quotient would be wild, and at zero it would divide by zero. A fraction of
    // 0.25 after 30 seconds gives 0.75 * 30 / 0.25 = 90 seconds left.
    if (fraction >= 0.01 && fraction < 1 && elapsed >= 1) {
      job->eta = (1 - fraction) * elapsed / fraction;
    } else {
      job->eta.reset();
    }
  }
  return convert_job_json(*job);
}

std::optional<Json> ConvertQueue::fall_back(const std::string& id) {
  std::lock_guard guard(lock_);
  ConvertJob* job = find(id);
  if (job == nullptr) return std::nullopt;
  // Stays set if the job is later paused and started again.
  job->fell_back = true;
  job->fraction = 0;
  job->step = "Trying again without the graphics chip";
  return convert_job_json(*job);
}

void ConvertQueue::record_output_path(const std::string& id, const fs::path& path) {
  std::lock_guard guard(lock_);
  // Changes the job's output but not the plan's, so busy tests and finished_output_path follow the
  // new path.
  if (ConvertJob* job = find(id)) job->output = path_text(path);
}

ConvertQueue::Finished ConvertQueue::finish(const std::string& id, const Outcome& outcome) {
  Finished finished;
  std::lock_guard guard(lock_);
  if (ConvertJob* job = find(id)) {
    // A job resumed after its run had already stopped ffmpeg: the pause is
    // over, so it waits to start again from its first step.
    const bool resumed = outcome.kind == Outcome::Kind::Paused && job->state == ConvertState::Running && !job->pausing;
    // From here on cancel treats the job as having no run.
    job->signal.reset();
    job->pausing = false;
    job->eta.reset();
    job->speed = 0;
    // The outcome decides, not the state: a run that completes just after a pause was asked for
    // still ends as Done.
    switch (outcome.kind) {
      case Outcome::Kind::Cancelled:
        job->state = ConvertState::Cancelled;
        job->step = "Cancelled";
        break;
      case Outcome::Kind::Paused:
        job->fraction = 0;
        if (resumed) {
          job->state = ConvertState::Queued;
          job->step = "Waiting";
        } else {
          job->state = ConvertState::Paused;
          job->step = "Paused. It starts again from the beginning.";
        }
        break;
      case Outcome::Kind::Failed:
        job->state = ConvertState::Failed;
        job->error = outcome.sentence ? outcome.why : "The video engine stopped: " + outcome.why;
        job->step = "Didn't finish";
        break;
      case Outcome::Kind::Done:
        job->state = ConvertState::Done;
        job->fraction = 1;
        job->bytes = outcome.bytes;
        job->step = "Done";
        break;
    }
    finished.snapshot = convert_job_json(*job);
  }
  if (outcome.kind == Outcome::Kind::Done) ++done_unreported_;
  if (outcome.kind == Outcome::Kind::Failed) ++failed_unreported_;
  // A job resting in Paused does not delay the notice, but one still stopping does. With two done,
  // one failed and one resting, the notice is (2, 1) and counting starts over. Cancelled jobs are
  // not counted.
  const bool quiet = std::none_of(jobs_.begin(), jobs_.end(), [](const ConvertJob& j) {
    return j.state == ConvertState::Queued || j.state == ConvertState::Running || j.pausing;
  });
  if (quiet && done_unreported_ + failed_unreported_ > 0) {
    finished.notify = std::make_pair(done_unreported_, failed_unreported_);
    done_unreported_ = 0;
    failed_unreported_ = 0;
  }
  return finished;
}

}  // namespace fennlow
