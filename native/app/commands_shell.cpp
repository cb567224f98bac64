// Commands the dispatcher answers itself: they only touch memory.
#include "app/commands.h"
#include "core/app_state.h"
#include "shell/shell.h"

namespace fennlow {

namespace {

// An invocation that came without a window is rejected here, before show() could go through a null
// pointer.
Reply window_ready(Call& call) {
  auto window = call.invocation().window;
  if (!window) return Reply::reject("the calling web view is not the single web view of a window");
  window->show();
  return Reply::ok();
}

Reply cancel_job(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string id = call.args.text("id");
  return Reply::ok(state.jobs.cancel_job(id));
}

}  // namespace

// Both handlers build their Reply themselves, so they are added without the answer wrapper of the
// dialog commands.
void register_shell_commands(Dispatcher& d) {
  d.add("window_ready", window_ready);
  d.add("cancel_job", cancel_job);
}

}  // namespace fennlow
