#pragma once
// The command dispatcher: matches the command name exactly, runs inline and
// synchronous commands during the call on the main thread, and moves every
// other command into a task of its own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ipc/args.h"
#include "ipc/command_table.h"
#include "ipc/host.h"
#include "ipc/invocation.h"
#include "ipc/runtime.h"
#include "ipc/state_registry.h"

namespace fennlow {

struct CommandContext {
  Host& host;
  Runtime& runtime;
  StateRegistry& states;
};

// What a command body sees of its call.
class Call {
 public:
  Call(CommandContext& ctx, Invocation& inv) : args(inv.command, inv.body), ctx_(ctx), inv_(inv) {}

  const Args args;

  // A registered shared state, named by the parameter name that rejections show.
  template <class T>
  T& state(const char* param) {
    auto s = ctx_.states.get<T>();
    if (!s)
      throw ArgRejection("state `" + std::string(param) + "` of command `" + inv_.command + "` is not registered");
    return *s;
  }
  const std::string& command() const { return inv_.command; }
  Invocation& invocation() { return inv_; }
  // Set once the caller went away; never null.
  CancelSignal& caller_gone() { return *inv_.caller_gone; }
  Host& host() { return ctx_.host; }
  Runtime& runtime() { return ctx_.runtime; }
  StateRegistry& states() { return ctx_.states; }

 private:
  CommandContext& ctx_;
  Invocation& inv_;
};

using CommandBody = std::function<Reply(Call&)>;

class Dispatcher {
 public:
  explicit Dispatcher(CommandContext ctx) : ctx_(ctx) {}

  // Registers the body of a command of the command table.
  void add(std::string_view name, CommandBody body);
  bool is_registered(std::string_view name) const { return bodies_.count(name) != 0; }
  CommandContext context() const { return ctx_; }

  // Answers or spawns the call (taking it over) and returns true when the name
  // is a registered command; returns false and leaves the call untouched otherwise.
  bool invoke_handler(Invocation& inv);

 private:
  struct Entry {
    CommandKind kind;
    CommandBody body;
  };
  CommandContext ctx_;
  std::unordered_map<std::string_view, Entry> bodies_;
};

// "Command {command} not found"
std::string command_not_found_text(const std::string& command);

// A command body written as a function answering a Result, registered as
// `d.add(name, answer<body>)`.
template <Result<Json> (*Body)(Call&)>
Reply answer(Call& call) {
  return Reply::from(Body(call));
}

}  // namespace fennlow
