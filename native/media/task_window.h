#pragma once
// Work on the blocking pool, a bounded number of pieces at once, whose
// outcomes come back to one waiting thread in the order they finish.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ipc/runtime.h"

namespace fennlow {

// At most `limit` pieces at once. An outcome is none when its task was lost:
// ended by an exception, or dropped unrun by a pool that is shutting down.
template <class T>
class TaskWindow {
 public:
  TaskWindow(Runtime& runtime, size_t limit) : runtime_(runtime), limit_(limit), board_(std::make_shared<Board>()) {}

  bool has_room() const { return running_ < limit_; }
  void set_limit(size_t limit) { limit_ = limit; }
  size_t running() const { return running_; }

  void start(size_t index, std::function<T()> work) {
    ++running_;
    auto ticket = std::make_shared<Ticket>(board_, index);
    runtime_.spawn_blocking([ticket, work = std::move(work)] {
      std::optional<T> out;
      try {
        out.emplace(work());
      } catch (...) {
      }
      ticket->post(std::move(out));
    });
  }

  // The next finished piece; only while some are running.
  std::pair<size_t, std::optional<T>> next() {
    std::unique_lock lock(board_->m);
    board_->cv.wait(lock, [&] { return !board_->done.empty(); });
    auto out = std::move(board_->done.front());
    board_->done.pop_front();
    --running_;
    return out;
  }

 private:
  struct Board {
    std::mutex m;  // "import lock"
    std::condition_variable cv;
    std::deque<std::pair<size_t, std::optional<T>>> done;
  };
  // Reports its piece exactly once: with the outcome, or as lost when the task is dropped unrun.
  struct Ticket {
    Ticket(std::shared_ptr<Board> b, size_t i) : board(std::move(b)), index(i) {}
    ~Ticket() {
      if (!posted) post(std::nullopt);
    }
    void post(std::optional<T> out) {
      posted = true;
      {
        std::lock_guard lock(board->m);
        board->done.emplace_back(index, std::move(out));
      }
      board->cv.notify_one();
    }
    std::shared_ptr<Board> board;
    size_t index;
    bool posted = false;
  };

  Runtime& runtime_;
  size_t limit_;
  size_t running_ = 0;
  std::shared_ptr<Board> board_;
};

}  // namespace fennlow
