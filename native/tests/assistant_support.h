#pragma once
// The control state of the assistant tests, with a stand-in page that records
// the calls handed to it and answers them when told to.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "assistant/control.h"
#include "tests/loopback.h"
#include "tests/test_support.h"

namespace fennlow::test {

struct StandInPage {
  explicit StandInPage(boost::asio::io_context& io, const std::filesystem::path& projects)
      : state(std::make_shared<ControlState>(io)) {
    state->scope = &scope;
    state->projects_dir = projects;
    state->deliver = [this](const Json& payload) {
      {
        std::lock_guard lock(m);
        if (!listening) return false;
        calls.push_back(payload);
      }
      cv.notify_all();
      if (auto_answer)
        control_reply(*state, payload["id"].get<std::string>(), Json{{"ok", true}, {"result", payload["method"]}});
      return true;
    };
    state->enabled = true;
  }
  // The calls handed over so far, once there are `n` (or after 30 s).
  std::vector<Json> wait_calls(size_t n) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    return calls;
  }
  std::vector<Json> taken() {
    std::lock_guard lock(m);
    return calls;
  }

  PathScope scope;
  std::shared_ptr<ControlState> state;
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> calls;
  bool listening = true;
  bool auto_answer = false;
};

// One answer of a call, waited for.
struct AnswerBox {
  AnswerFn fn() {
    return [this](Json a) {
      {
        std::lock_guard lock(m);
        answers.push_back(std::move(a));
      }
      cv.notify_all();
    };
  }
  std::vector<Json> wait(size_t n, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return answers.size() >= n; });
    return answers;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> answers;
};

}  // namespace fennlow::test
