#pragma once
// A value worked out once per run by its first caller; callers that arrive
// while it is being worked out wait for that result. A failed attempt is not
// kept: the next caller tries again.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "base/result.h"

namespace fennlow {

template <class T>
class OnceCell {
 public:
  Result<T> get_or_init(const std::function<Result<T>()>& init) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !running_; });
    if (value_) return *value_;
    running_ = true;
    lock.unlock();
    Result<T> r = init();
    lock.lock();
    running_ = false;
    if (r.ok()) value_ = r.value();
    cv_.notify_all();
    return r;
  }
  std::optional<T> get() const {
    std::lock_guard lock(m_);
    return value_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  std::optional<T> value_;
};

}  // namespace fennlow
