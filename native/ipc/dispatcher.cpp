#include "ipc/dispatcher.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace fennlow {

Json Reply::wire_json() const {
  switch (kind) {
    case Kind::Value: return value;
    case Kind::Error: return app_error_to_json(error);
    case Kind::Text: return text;
    case Kind::Bytes: return nullptr;
  }
  return nullptr;
}

std::string command_not_found_text(const std::string& command) { return "Command " + command + " not found"; }

void Dispatcher::add(std::string_view name, CommandBody body) {
  const CommandInfo* info = find_command_info(name);
  if (info == nullptr) {
    std::fprintf(stderr, "fennlow: %.*s is not in the command table\n", static_cast<int>(name.size()), name.data());
    std::abort();
  }
  bodies_[info->name] = Entry{info->kind, std::move(body)};
}

namespace {

Reply run_body(const CommandBody& body, Call& call) {
  try {
    return body(call);
  } catch (const ArgRejection& rejection) {
    return Reply::reject(rejection.what());
  } catch (const std::exception&) {
    // A body that failed in an unforeseen way still answers its call, as a
    // task that ended abnormally.
    return Reply::fail(AppError::io("interrupted"));
  }
}

}  // namespace

bool Dispatcher::invoke_handler(Invocation& inv) {
  auto it = bodies_.find(inv.command);
  if (it == bodies_.end()) return false;
  // Every call is answered at most once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  inv.respond = [respond = std::move(inv.respond), answered](Reply reply) {
    if (!answered->exchange(true) && respond) respond(std::move(reply));
  };
  const Entry& entry = it->second;
  if (entry.kind != CommandKind::Async) {
    Invocation own = std::move(inv);
    Call call(ctx_, own);
    own.respond(run_body(entry.body, call));
    return true;
  }
  // Arguments are read inside the task, never on the main thread.
  ctx_.runtime.spawn_blocking([ctx = ctx_, body = entry.body, inv = std::move(inv)]() mutable {
    Call call(ctx, inv);
    inv.respond(run_body(body, call));
  });
  return true;
}

}  // namespace fennlow
