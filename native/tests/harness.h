#pragma once
// The program's start-up in a test: a temporary home, the headless shell, the
// dispatcher with every command registered, and a blocking way to call it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/commands.h"
#include "app/setup.h"
#include "fonts/commands.h"
#include "shell/headless/headless_shell.h"
#include "tests/test_support.h"

namespace fennlow::test {

// A headless shell that keeps the events the page would receive, from any thread.
struct EventRecorder : HeadlessShell {
  using HeadlessShell::HeadlessShell;
  void emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard lock(m);
      events.push_back({event, payload});
    }
    cv.notify_all();
  }
  // The recorder stands for a page that listens.
  bool page_listening() override { return true; }
  // The payloads of the events of that name so far.
  std::vector<Json> taken(const std::string& name) {
    std::lock_guard lock(m);
    return named(name);
  }
  // The same, once there are `count` of them (or after 30 s).
  std::vector<Json> wait_for(const std::string& name, size_t count) {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return named(name).size() >= count; });
    return named(name);
  }

 private:
  std::vector<Json> named(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& [event, payload] : events) {
      if (event == name) out.push_back(payload);
    }
    return out;
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
};

// Waits for the work the program starts in the background at start-up: the installed fonts' scan
// reads the environment, and a test that sets it meanwhile would race those reads.
inline void wait_for_start_up_work(const StateRegistry& states) {
  if (auto fonts = states.get<FontsState>(); fonts && fonts->warmed.valid()) fonts->warmed.wait();
}

template <class ShellT>
class BasicHarness {
 public:
  BasicHarness() : BasicHarness([](const std::filesystem::path&) {}) {}
  // `prepare` fills the home before the program starts in it.
  explicit BasicHarness(const std::function<void(const std::filesystem::path& home)>& prepare)
      : shell(main_loop), ctx{shell, runtime, states}, dispatcher(ctx) {
    prepare(home.path());
    register_commands(dispatcher);
    auto s = app_setup(shell, ctx, {"fennlow"});
    if (s.ok()) state = s.value();
    wait_for_start_up_work(states);
  }

  // Calls a command as the page would; the answer comes through the future.
  std::future<Reply> start(const std::string& command, std::variant<Json, Bytes> body = Json::object(),
                           Headers headers = {}) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.command = command;
    inv.body = std::move(body);
    inv.headers = std::move(headers);
    inv.window = shell.main_window();
    inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    if (!dispatcher.invoke_handler(inv)) promise->set_value(Reply::reject(command_not_found_text(command)));
    return future;
  }
  // As `start`, handing back the signal by which the shell says that the caller went away.
  std::future<Reply> start_watched(const std::string& command, Json body, std::shared_ptr<CancelSignal>& gone) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.command = command;
    inv.body = std::move(body);
    inv.window = shell.main_window();
    inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    gone = inv.caller_gone;
    if (!dispatcher.invoke_handler(inv)) promise->set_value(Reply::reject(command_not_found_text(command)));
    return future;
  }
  // Calls a command and waits for its answer.
  Reply call(const std::string& command, std::variant<Json, Bytes> body = Json::object(), Headers headers = {}) {
    return start(command, std::move(body), std::move(headers)).get();
  }

  TempHome home;
  boost::asio::io_context main_loop;
  // The shell goes before the run time, so that background work still running
  // at the end (a poster phase) is waited for while the shell exists.
  ShellT shell;
  Runtime runtime;
  StateRegistry states;
  CommandContext ctx;
  Dispatcher dispatcher;
  std::shared_ptr<AppState> state;
};

using Harness = BasicHarness<HeadlessShell>;

}  // namespace fennlow::test
