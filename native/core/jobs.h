#pragma once
// Long jobs register under an id ("export:" + job id, "proxy:" + asset id, ...)
// so that the page can cancel them. Registering an id that is present cancels
// the older job. Each registration has its own generation: a job that ends
// removes only its own entry, never a newer job's under the same id.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fennlow {

// A watched flag that starts false. Setting it wakes every waiter and runs
// the callbacks that were added, each once.
class CancelSignal {
 public:
  void cancel();
  bool is_cancelled() const;
  // Waits until cancelled or the time has passed; answers whether it was cancelled.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Runs `fn` when the signal is set (at once when it already is). The answer
  // removes the callback when called; it must be called before `fn`'s captures die.
  // When another thread is running `fn` at that moment, it waits for `fn` to end.
  std::function<void()> on_cancel(std::function<void()> fn);

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  uint64_t next_callback_ = 0;
  std::unordered_map<uint64_t, std::function<void()>> callbacks_;
  // The callback that cancel() runs now, and the thread running it.
  std::optional<uint64_t> running_;
  std::thread::id runner_;
};

class JobRegistry;

// Held by a running job; releasing it unregisters the job's own entry.
class JobGuard {
 public:
  JobGuard(JobRegistry* registry, std::string id, uint64_t generation, std::shared_ptr<CancelSignal> signal);
  JobGuard(JobGuard&&) noexcept;
  JobGuard& operator=(JobGuard&&) = delete;
  JobGuard(const JobGuard&) = delete;
  ~JobGuard();

  const std::string& id() const { return id_; }
  bool cancelled() const { return signal_->is_cancelled(); }
  const std::shared_ptr<CancelSignal>& signal() const { return signal_; }

 private:
  JobRegistry* registry_;
  std::string id_;
  uint64_t generation_;
  std::shared_ptr<CancelSignal> signal_;
};

class JobRegistry {
 public:
  // `working_paths` are the files and folders the job writes into (its
  // scratch folder, its working file); cache housekeeping leaves them alone.
  JobGuard register_job(const std::string& id, std::vector<std::filesystem::path> working_paths = {});
  // Signals the job; true when a running job received the signal.
  bool cancel_job(const std::string& id);
  bool contains(const std::string& id) const;
  size_t size() const;
  // The working paths of every running job.
  std::vector<std::filesystem::path> working_paths() const;

 private:
  friend class JobGuard;
  void unregister(const std::string& id, uint64_t generation);

  struct Entry {
    uint64_t generation;
    std::shared_ptr<CancelSignal> signal;
    std::vector<std::filesystem::path> working_paths;
  };
  mutable std::mutex m_;  // "jobs lock"
  uint64_t next_generation_ = 1;
  std::unordered_map<std::string, Entry> map_;
};

}  // namespace fennlow
