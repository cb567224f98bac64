#pragma once
// The asynchronous run time: a few worker threads serving an Asio io_context
// (network servers, timers, short tasks) and a blocking pool that grows on
// demand for work that waits on files, processes, dialogs or the network.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace fennlow {

class BlockingPool {
 public:
  explicit BlockingPool(size_t max_threads = 512);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> task);
  // Stops taking tasks and waits for the running ones.
  void shutdown();

 private:
  void worker();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t max_threads_;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(size_t workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  // A task on the blocking pool.
  void spawn_blocking(std::function<void()> task) { blocking_.spawn(std::move(task)); }
  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  BlockingPool blocking_;
  bool stopped_ = false;
};

}  // namespace fennlow
