#pragma once
// The program's start-up in a test: a temporary home, the headless shell, the
// dispatcher with every command registered, and a blocking way to call it.
#include <future>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "app/commands.h"
#include "app/setup.h"
#include "shell/headless/headless_shell.h"
#include "tests/test_support.h"

namespace fennlow::test {

class Harness {
 public:
  Harness() : shell(main_loop), ctx{shell, runtime, states}, dispatcher(ctx) {
    register_commands(dispatcher);
    auto s = app_setup(ctx, {"fennlow"});
    if (s.ok()) state = s.value();
  }

  // Calls a command as the page would and waits for its answer.
  Reply call(const std::string& command, std::variant<Json, Bytes> body = Json::object(), Headers headers = {}) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.command = command;
    inv.body = std::move(body);
    inv.headers = std::move(headers);
    inv.window = shell.main_window();
    inv.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
    if (!dispatcher.invoke_handler(inv)) return Reply::reject(command_not_found_text(command));
    return future.get();
  }

  TempHome home;
  boost::asio::io_context main_loop;
  Runtime runtime;
  HeadlessShell shell;
  StateRegistry states;
  CommandContext ctx;
  Dispatcher dispatcher;
  std::shared_ptr<AppState> state;
};

}  // namespace fennlow::test
