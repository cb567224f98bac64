/*
 * Lets a long job be found by its id and told to stop. Registering stores a fresh signal under a
 * new generation and returns a guard, whose destruction takes the entry out again. The registry
 * sets signals after releasing its own lock, so a cancel callback may call the registry without a
 * deadlock. A guard keeps a plain pointer, so the registry must outlive it.
 */
#include "core/jobs.h"

#include <vector>

namespace fennlow {

void CancelSignal::cancel() {
  {
    std::lock_guard lock(m_);
    // A second caller returns at once, perhaps while the first is still running callbacks.
    if (cancelled_) return;
    cancelled_ = true;
    runner_ = std::this_thread::get_id();
  }
  // Waiters wake before the callbacks start, so a slow callback does not hold them up.
  cv_.notify_all();
  // Callbacks run outside the lock, one at a time: they may kill a process or
  // close a stream. Each is taken out only when it runs, so one removed before
  // its turn never runs.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(m_);
      if (callbacks_.empty()) break;
      auto it = callbacks_.begin();
      running_ = it->first;
      fn = std::move(it->second);
      callbacks_.erase(it);
    }
    fn();
    fn = nullptr;  // its captures go before a waiting remover is let go
    {
      std::lock_guard lock(m_);
      // Cleared under the lock, so a remover cannot miss the change between its test and its wait.
      running_.reset();
    }
    cv_.notify_all();
  }
}

bool CancelSignal::is_cancelled() const {
  std::lock_guard lock(m_);
  return cancelled_;
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_);
  // The predicate matters: cv_ is also notified after a callback ends, and an already set flag
  // answers without waiting.
  return cv_.wait_for(lock, timeout, [&] { return cancelled_; });
}

std::function<void()> CancelSignal::on_cancel(std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard lock(m_);
    if (!cancelled_) {
      id = next_callback_++;
      callbacks_.emplace(id, std::move(fn));
      // Captures the signal by plain pointer, so the signal must still exist when the remover is
      // called.
      return [this, id] {
        std::unique_lock inner(m_);
        if (callbacks_.erase(id) > 0) return;
        // Running on another thread now: its captures must outlive it. A callback
        // that removes itself does not wait for itself.
        if (running_ == id && runner_ != std::this_thread::get_id()) {
          cv_.wait(inner, [&] { return running_ != id; });
        }
      };
    }
  }
  // Already cancelled: `fn` runs on the caller's thread with the lock released, and the remover
  // has nothing to do.
  fn();
  return [] {};
}

JobGuard::JobGuard(JobRegistry* registry, std::string id, uint64_t generation, std::shared_ptr<CancelSignal> signal)
    : registry_(registry), id_(std::move(id)), generation_(generation), signal_(std::move(signal)) {}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : registry_(other.registry_),
      id_(std::move(other.id_)),
      generation_(other.generation_),
      signal_(std::move(other.signal_)) {
  // Without this the emptied guard's destructor would unregister a job that still runs.
  other.registry_ = nullptr;
}

JobGuard::~JobGuard() {
  if (registry_ != nullptr) registry_->unregister(id_, generation_);
}

JobGuard JobRegistry::register_job(const std::string& id, std::vector<std::filesystem::path> working_paths) {
  auto signal = std::make_shared<CancelSignal>();
  std::shared_ptr<CancelSignal> older;
  uint64_t generation;
  {
    std::lock_guard lock(m_);
    generation = next_generation_++;
    auto it = map_.find(id);
    if (it != map_.end()) {
      // Taken out before the entry is overwritten, so the older job can be signalled once the lock
      // is released.
      older = std::move(it->second.signal);
      it->second = Entry{generation, signal, std::move(working_paths)};
    } else {
      map_.emplace(id, Entry{generation, signal, std::move(working_paths)});
    }
  }
  if (older) older->cancel();
  return JobGuard(this, id, generation, std::move(signal));
}

bool JobRegistry::cancel_job(const std::string& id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(m_);
    auto it = map_.find(id);
    if (it == map_.end()) return false;
    signal = it->second.signal;
  }
  signal->cancel();
  return true;
}

bool JobRegistry::contains(const std::string& id) const {
  std::lock_guard lock(m_);
  return map_.count(id) != 0;
}

size_t JobRegistry::size() const {
  std::lock_guard lock(m_);
  return map_.size();
}

std::vector<std::filesystem::path> JobRegistry::working_paths() const {
  std::lock_guard lock(m_);
  std::vector<std::filesystem::path> out;
  for (const auto& [id, entry] : map_) out.insert(out.end(), entry.working_paths.begin(), entry.working_paths.end());
  return out;
}

void JobRegistry::unregister(const std::string& id, uint64_t generation) {
  std::lock_guard lock(m_);
  auto it = map_.find(id);
  // If "a" was registered as generation 1 and again as 2, the end of job 1 finds 2 here and leaves
  // the entry alone.
  if (it != map_.end() && it->second.generation == generation) map_.erase(it);
}

}  // namespace fennlow
