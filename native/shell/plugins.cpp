/*
 * Answers the page's calls to built-in shell commands once the capability table has allowed them.
 * dispatch_plugin_call sends allowed updater calls to the blocking pool; the rest, refused updater
 * calls included, are answered at once through handle_plugin_call and run_plugin. One Updater
 * serves the whole process, so what a check finds is there for a later download.
 */
#include "shell/plugins.h"

#include <atomic>

#include "ipc/args.h"
#include "platform/folders.h"
#include "shell/app_config.h"
#include "shell/capabilities.h"
#include "shell/updater.h"

namespace fennlow {

bool is_plugin_command(std::string_view command) { return command.starts_with(kPluginPrefix); }

namespace {

Reply run_plugin(Shell& shell, const Invocation& inv, const Scope* scope) {
  const std::string_view name = std::string_view(inv.command).substr(kPluginPrefix.size());
  const Args args(inv.command, inv.body);
  auto window = inv.window;
  if (name == "app|version") return Reply::ok(app_config().version);
  if (name == "event|listen") {
    // Listeners live on the page's side of the channel; the id lets it unlisten.
    static std::atomic<int64_t> next{1};
    (void)args.text("event");
    // Post-increment on an atomic: the first listener gets 1, and later ones get their own number
    // whichever window asks.
    return Reply::ok(next++);
  }
  if (name == "event|unlisten") {
    (void)args.text("event");
    return Reply::ok();
  }
  if (name == "event|emit" || name == "event|emit_to") {
    shell.emit(args.text("event"), args.any("payload"));
    return Reply::ok();
  }
  if (name == "opener|open_url") {
    const std::string url = args.text("url");
    // Being allowed to call the command is not enough: the address must also fit the scope that
    // came with the decision, and no scope means no address.
    if (scope == nullptr || !url_allowed_by_scope(*scope, url)) return Reply::reject(url_not_allowed_text(url));
    auto opened = shell.open_url(url);
    if (!opened.ok()) return Reply::reject(user_message(opened.error()));
    return Reply::ok();
  }
  if (name == "process|restart") {
    shell.restart();
    return Reply::ok();
  }
  if (name.starts_with("window|")) {
    // The window commands below act on the calling window through this pointer, so a call without
    // one has to stop here.
    if (!window) return Reply::reject("the calling web view is not the single web view of a window");
    if (name == "window|is_fullscreen") return Reply::ok(window->is_fullscreen());
    if (name == "window|set_fullscreen") {
      window->set_fullscreen(args.flag("value"));
      return Reply::ok();
    }
    if (name == "window|set_theme") {
      // A missing value becomes "", which ShellWindow takes as following the system.
      window->set_theme(args.opt_text("value").value_or(""));
      return Reply::ok();
    }
    if (name == "window|set_title") {
      window->set_title(args.text("value"));
      return Reply::ok();
    }
    if (name == "window|start_dragging") {
      window->start_dragging();
      return Reply::ok();
    }
    if (name == "window|toggle_maximize") {
      window->toggle_maximize();
      return Reply::ok();
    }
    if (name == "window|pointer_handled") {
      window->pointer_handled(args.flag("down"), args.number("x"), args.number("y"));
      return Reply::ok();
    }
    if (name == "window|destroy") {
      window->destroy();
      return Reply::ok();
    }
  }
  // Granted by the table but not offered by this backend.
  return Reply::reject("Command " + inv.command + " not found");
}

// `command` must already be known to carry the prefix: substr throws std::out_of_range when the
// command is shorter than that.
bool is_updater_command(std::string_view command) {
  return command.substr(kPluginPrefix.size()).starts_with("updater|");
}

// Built on the first call, and only once even if pool threads race here, as C++ guarantees for a
// static local. It is never deleted, so no destructor runs under a pool thread while the process
// exits.
Updater& updater() {
  static Updater* instance = [] {
    const AppConfig& c = app_config();
    auto cache = app_cache_dir();
    return new Updater(c.updater_endpoints, c.updater_pubkey, c.version,
                       cache.ok() ? cache.value() / "updates" : std::filesystem::path());
  }();
  return *instance;
}

Reply run_updater(std::string_view name) {
  auto fail = [](const AppError& e) { return Reply::reject(user_message(e)); };
  if (name == "updater|check") {
    auto found = updater().check();
    if (!found.ok()) return fail(found.error());
    return Reply::ok(found.value() ? found.value()->to_json() : Json());
  }
  if (name == "updater|download" || name == "updater|download_and_install") {
    auto file = updater().download();
    if (!file.ok()) return fail(file.error());
    // download_and_install goes on to the install below; a plain download stops with the file
    // verified and kept.
    if (name == "updater|download") return Reply::ok();
  }
  auto installed = updater().install();
  if (!installed.ok()) return fail(installed.error());
  return Reply::ok();
}

}  // namespace

void dispatch_plugin_call(Shell& shell, Runtime& runtime, Invocation inv, bool local_origin) {
  const std::string label = inv.window ? inv.window->label() : std::string();
  // A refused updater call falls through to handle_plugin_call, whose own check then rejects it.
  if (is_updater_command(inv.command) && check_capability(inv.command, local_origin, label).allowed) {
    // The task owns the invocation, since it may run after this function has returned.
    runtime.spawn_blocking([inv = std::move(inv)] {
      inv.respond(run_updater(std::string_view(inv.command).substr(kPluginPrefix.size())));
    });
    return;
  }
  inv.respond(handle_plugin_call(shell, inv, local_origin));
}

Reply handle_plugin_call(Shell& shell, const Invocation& inv, bool local_origin) {
  const std::string label = inv.window ? inv.window->label() : std::string();
  const CapabilityDecision decision = check_capability(inv.command, local_origin, label);
  if (!decision.allowed) return Reply::reject(not_allowed_by_acl_text(inv.command));
  try {
    return run_plugin(shell, inv, decision.scope);
  } catch (const ArgRejection& rejection) {
    return Reply::reject(rejection.what());
  }
}

}  // namespace fennlow
