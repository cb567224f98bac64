#pragma once
// Pieces of work on the blocking pool, a bounded number at once, whose
// outcomes come back in the order of the pieces however they finish.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ipc/runtime.h"

namespace fennlow {

// Runs work(0) … work(count - 1), at most `limit` at once, and waits for all.
// An outcome is none when its piece was lost: it threw, or a pool that is
// shutting down dropped it unrun.
template <class T>
std::vector<std::optional<T>> run_bounded(Runtime& runtime, size_t count, size_t limit,
                                          const std::function<T(size_t)>& work) {
  struct Board {
    std::mutex m;  // "bounded lock"
    std::condition_variable cv;
    std::vector<std::optional<T>> out;
    size_t finished = 0;
  };
  // Reports its piece exactly once, also when the task is dropped unrun.
  struct Ticket {
    std::shared_ptr<Board> board;
    size_t index;
    bool posted = false;
    void post(std::optional<T> value) {
      posted = true;
      {
        std::lock_guard lock(board->m);
        board->out[index] = std::move(value);
        ++board->finished;
      }
      board->cv.notify_all();
    }
    ~Ticket() {
      if (!posted) post(std::nullopt);
    }
  };
  auto board = std::make_shared<Board>();
  board->out.resize(count);
  size_t started = 0;
  auto start_one = [&] {
    auto ticket = std::make_shared<Ticket>();
    ticket->board = board;
    ticket->index = started++;
    runtime.spawn_blocking([ticket, &work] {
      std::optional<T> value;
      try {
        value.emplace(work(ticket->index));
      } catch (...) {
      }
      ticket->post(std::move(value));
    });
  };
  std::unique_lock lock(board->m);
  // The state is looked at under the lock before each wait, so a piece that
  // ends while another is being started is never missed.
  while (board->finished < count) {
    if (started < count && started - board->finished < limit) {
      lock.unlock();
      start_one();
      lock.lock();
      continue;
    }
    board->cv.wait(lock);
  }
  return std::move(board->out);
}

}  // namespace fennlow
