#include "ipc/runtime.h"

#include <algorithm>

namespace fennlow {

BlockingPool::BlockingPool(size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::spawn(std::function<void()> task) {
  std::lock_guard lock(m_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Each idle worker takes one queued task: an idle one already woken for an
  // earlier task is no worker for this one, which would wait behind a task
  // that never ends (a long poll) for good.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { worker(); });
  } else {
    cv_.notify_one();
  }
}

void BlockingPool::worker() {
  std::unique_lock lock(m_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Whatever the task holds is let go before the pool's lock is taken again.
    task = nullptr;
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  // Tasks that never ran are let go outside the lock: what they hold may report them lost.
  dropped.clear();
  cv_.notify_all();
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

Runtime::Runtime(size_t workers) : work_(boost::asio::make_work_guard(io_)) {
  if (workers == 0) workers = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.shutdown();
}

}  // namespace fennlow
