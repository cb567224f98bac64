/*
 * Builds the control and relay states at start-up and gives the page its commands for them.
 * start_assistant links the two states and the host through callbacks, starts the control server
 * and the relay loop, then registers everything with the shared states. The command handlers fetch
 * a registered state, leave the work to its own functions and shape the reply.
 * AssistantServices::stop() ends what start_assistant began.
 */
#include "assistant/commands.h"

#include "assistant/resources.h"

namespace fennlow {

namespace {

Reply control_reply_command(Call& call) {
  auto& control = call.state<ControlState>("control");
  const std::string id = call.args.text("id");
  Json answer = call.args.any("answer");
  control_reply(control, id, std::move(answer));
  return Reply::ok();
}

Reply control_set_enabled_command(Call& call) {
  auto& control = call.state<ControlState>("control");
  control_set_enabled(control, call.args.flag("on"));
  return Reply::ok();
}

Reply relay_status_command(Call& call) {
  auto& relay = call.state<RelayState>("relay");
  // The page learns just whether a credential exists, not its value.
  return Reply::ok(relay_credential(relay).has_value());
}

Reply relay_code_command(Call& call) { return Reply::from(relay_code(call.state<RelayState>("relay"))); }

Reply relay_disconnect_command(Call& call) {
  relay_disconnect(call.state<RelayState>("relay"));
  return Reply::ok();
}

Json optional_path(const std::optional<std::filesystem::path>& path) {
  return path ? Json(path_text(*path)) : Json(nullptr);
}

Reply mcp_setup_command(Call&) {
  return Reply::ok(Json{{"mcpb", optional_path(mcp_resource_path(kMcpBundle))},
                        {"script", optional_path(mcp_resource_path(kMcpScript))}});
}

Reply install_claude_extension_command(Call& call) {
  auto bundle = mcp_resource_path(kMcpBundle);
  if (!bundle) return Reply::fail(AppError::not_found());
  if (!call.host().open_path(*bundle).ok()) {
    return Reply::fail(AppError::io("Claude Desktop is not installed, or did not open the extension."));
  }
  return Reply::ok();
}

}  // namespace

// Can run twice, as app_before_exit calls it and the destructor calls it again. The cancel comes
// before the wake, so that a loop woken here finds the stop already requested.
void AssistantServices::stop() {
  if (server) server->remove_file();
  if (relay) {
    relay->stop->cancel();
    wake_relay(*relay);
  }
}

std::shared_ptr<AssistantServices> start_assistant(CommandContext ctx, AssistantSetup setup) {
  auto services = std::make_shared<AssistantServices>();
  auto control = std::make_shared<ControlState>(ctx.runtime.io());
  Host* host = &ctx.host;
  // Returning false lets control_dispatch answer at once that the window is not ready, instead of
  // leaving the caller to wait for the time-out.
  control->deliver = [host](const Json& payload) {
    if (!host->page_listening()) return false;
    host->emit("control-call", payload);
    return true;
  };
  control->scope = setup.scope;
  control->projects_dir = setup.projects_dir;
  control->own_folders = {setup.data_dir, setup.cache_dir};
  control->remote_import_allowed = std::move(setup.remote_import_allowed);
  control->agree_replacement = std::move(setup.agree_replacement);

  auto relay = std::make_shared<RelayState>();
  relay->file = setup.data_dir / "relay.json";
  relay->base_url = setup.service_base;
  load_relay_credential(*relay);
  relay->on_code = [host](const Json& code) { host->emit("relay-code", code); };
  // The weak pointer keeps control from owning the relay state; a wake after the relay is gone
  // does nothing.
  std::weak_ptr<RelayState> weak_relay = relay;
  control->wake_relay = [weak_relay] {
    if (auto r = weak_relay.lock()) wake_relay(*r);
  };

  services->control = control;
  services->relay = relay;
  // Starts after the callbacks, scope and folders above are set, because calls can come in from
  // here on.
  services->server = ControlServer::start(ctx.runtime.io(), control, setup.data_dir);
  Runtime* runtime = &ctx.runtime;
  // The loop holds both states by shared pointer, so they live as long as it runs. The runtime is
  // a plain pointer and must outlive it.
  runtime->spawn_blocking([relay, control, runtime] {
    relay_poll_loop(relay, control,
                    [runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); });
  });
  ctx.states.manage(control);
  ctx.states.manage(relay);
  ctx.states.manage(services);
  return services;
}

void register_assistant_commands(Dispatcher& d) {
  d.add("control_reply", control_reply_command);
  d.add("control_set_enabled", control_set_enabled_command);
  d.add("relay_status", relay_status_command);
  d.add("relay_code", relay_code_command);
  d.add("relay_disconnect", relay_disconnect_command);
  d.add("mcp_setup", mcp_setup_command);
  d.add("install_claude_extension", install_claude_extension_command);
}

}  // namespace fennlow
