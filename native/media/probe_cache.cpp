#include "media/probe_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// The file under its name, as stat sees it.
struct FileKey {
  std::string path;
  FileStamp stamp;
  bool operator==(const FileKey&) const = default;
};

std::optional<FileKey> key_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileKey{path.string(), file_stamp(st)};
}

// One run of ffprobe and the callers that want its answer.
struct Flight {
  FileKey key;
  CancelSignal stop;  // set once every caller went away
  size_t callers = 1;
  bool done = false;
  std::optional<Result<ProbeRecord>> outcome;
};

class SharedProbes {
 public:
  // `fresh`: a kept record does not answer.
  Result<ProbeRecord> probe(const fs::path& path, Runtime& runtime, CancelSignal* cancel, bool fresh) {
    for (;;) {
      const auto key = key_of(path);
      // Not a regular file (or gone): run_ffprobe gives the sentence for it.
      if (!key) return run_ffprobe(path, runtime, cancel);
      std::shared_ptr<Flight> flight;
      bool runs = false;
      {
        std::lock_guard lock(m_);
        if (!fresh) {
          if (auto kept = find_kept(*key)) return *kept;
        }
        auto running = std::find_if(flights_.begin(), flights_.end(), [&](const auto& f) { return f->key == *key; });
        if (running != flights_.end()) {
          flight = *running;
          ++flight->callers;
        } else {
          flight = std::make_shared<Flight>();
          flight->key = *key;
          flights_.push_back(flight);
          runs = true;
        }
      }
      auto left = std::make_shared<bool>(false);
      std::function<void()> forget;
      if (cancel != nullptr) forget = cancel->on_cancel([this, flight, left] { leave(flight, left); });
      if (runs) {
        auto outcome = run_ffprobe(path, runtime, &flight->stop);
        if (forget) forget();
        finish(path, flight, outcome);
        return outcome;
      }
      std::optional<Result<ProbeRecord>> outcome;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return flight->done || *left; });
        if (!*left) outcome = flight->outcome;
      }
      if (forget) forget();
      if (!outcome) return AppError::cancelled();
      // The run was stopped for callers that had all gone before this one came: run again.
      if (!outcome->ok() && outcome->error().kind == ErrorKind::Cancelled) continue;
      return *outcome;
    }
  }

  std::optional<ProbeRecord> kept(const fs::path& path) {
    const auto key = key_of(path);
    if (!key) return std::nullopt;
    return kept(*key);
  }

  std::optional<ProbeRecord> kept(const FileKey& key) {
    std::lock_guard lock(m_);
    return find_kept(key);
  }

  size_t callers(const fs::path& path) {
    std::lock_guard lock(m_);
    size_t n = 0;
    for (const auto& f : flights_) {
      if (f->key.path == path.string()) n += f->callers;
    }
    return n;
  }

 private:
  // The record kept for `key`, now the most recently used (the most recently used go last; the
  // first is the one to drop). Called with m_ held.
  std::optional<ProbeRecord> find_kept(const FileKey& key) {
    auto kept = std::find_if(records_.begin(), records_.end(), [&](const auto& r) { return r.first == key; });
    if (kept == records_.end()) return std::nullopt;
    std::rotate(kept, kept + 1, records_.end());
    return records_.back().second;
  }

  // A caller went away: the run stops when it was the last one.
  void leave(const std::shared_ptr<Flight>& flight, const std::shared_ptr<bool>& left) {
    bool last = false;
    {
      std::lock_guard lock(m_);
      if (flight->done || *left) return;
      *left = true;
      if (--flight->callers == 0) {
        // Nobody waits for this run any more: whoever asks next starts afresh.
        std::erase(flights_, flight);
        last = true;
      }
    }
    cv_.notify_all();
    if (last) flight->stop.cancel();
  }

  void finish(const fs::path& path, const std::shared_ptr<Flight>& flight, const Result<ProbeRecord>& outcome) {
    // Kept only when the record is of the file the key names, and that is still the one there.
    const bool keep = outcome.ok() && outcome.value().stamp == flight->key.stamp && key_of(path) == flight->key;
    {
      std::lock_guard lock(m_);
      flight->done = true;
      flight->outcome = outcome;
      std::erase(flights_, flight);
      if (keep) {
        std::erase_if(records_, [&](const auto& r) { return r.first.path == flight->key.path; });
        if (records_.size() >= kSharedProbeRecords) records_.erase(records_.begin());
        records_.emplace_back(flight->key, outcome.value());
      }
    }
    cv_.notify_all();
  }

  std::mutex m_;  // "shared probes"
  std::condition_variable cv_;
  std::vector<std::pair<FileKey, ProbeRecord>> records_;
  std::vector<std::shared_ptr<Flight>> flights_;
};

SharedProbes& shared_probes() {
  static SharedProbes* probes = new SharedProbes;  // lives as long as the process; waiters may outlast main
  return *probes;
}

}  // namespace

Result<ProbeRecord> shared_probe(const fs::path& path, Runtime& runtime, CancelSignal* cancel) {
  return shared_probes().probe(path, runtime, cancel, false);
}

Result<ProbeRecord> fresh_probe(const fs::path& path, Runtime& runtime, CancelSignal* cancel) {
  return shared_probes().probe(path, runtime, cancel, true);
}

std::optional<ProbeRecord> kept_probe(const fs::path& path) { return shared_probes().kept(path); }

std::optional<ProbeRecord> kept_probe(const HeldFile& file) {
  return shared_probes().kept(FileKey{file.path().string(), file.stamp()});
}

Result<ProbeRecord> shared_probe(const HeldFile& file, Runtime& runtime, CancelSignal* cancel) {
  auto record = shared_probes().probe(file.path(), runtime, cancel, false);
  if (record.ok() && record.value().stamp != file.stamp()) return file_changed_error();
  return record;
}

size_t shared_probe_callers(const fs::path& path) { return shared_probes().callers(path); }

}  // namespace fennlow
