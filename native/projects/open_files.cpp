/*
 * Brings paths from the command line, a second launch or a drop to the page. Project files go
 * through open_project_path, which grants access, queues the path in pending_open and emits an
 * event; take_pending_open hands over the queue. Other dropped files are granted for reading and
 * reported together in one event.
 */
#include "projects/open_files.h"

#include "base/lower.h"
#include "core/app_state.h"

namespace fennlow {

namespace fs = std::filesystem;

// "a.FENNLOW" matches; a file named just ".fennlow" has no extension and does not.
bool has_project_extension(const fs::path& path) { return ascii_lower(path.extension().native()) == ".fennlow"; }

void open_project_path(CommandContext ctx, const fs::path& path) {
  auto state = ctx.states.get<AppState>();
  if (!state) return;
  auto canonical = state->scope.allow_read_path(path);
  if (!canonical.ok()) return;  // a missing file changes nothing
  (void)state->scope.allow_write_path(canonical.value());
  const std::string text = path_text(canonical.value());
  {
    // Queued before the event goes out, so a page that reacts to it finds the path. The lock is
    // released before emit.
    std::lock_guard lock(state->pending_lock);
    state->pending_open.push_back(text);
  }
  ctx.host.emit("open-project", text);
}

void open_project_args(CommandContext ctx, const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const fs::path p(args[i]);
    // Relative paths are never resolved against a working folder.
    if (p.is_absolute() && has_project_extension(p)) open_project_path(ctx, p);
  }
}

void on_second_instance(CommandContext ctx, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  open_project_args(ctx, args);
  ctx.host.focus_main_window();
}

void on_file_drop(CommandContext ctx, const FileDrop& drop) {
  auto state = ctx.states.get<AppState>();
  if (!state) return;
  Json paths = Json::array();
  for (const auto& p : drop.paths) {
    if (has_project_extension(p)) {
      open_project_path(ctx, p);
      continue;
    }
    // A file that cannot be granted is left out; the others are still reported.
    auto canonical = state->scope.allow_read_path(p);
    if (canonical.ok()) paths.push_back(path_text(canonical.value()));
  }
  if (paths.empty()) return;
  ctx.host.emit("media-dropped", Json{{"paths", paths}, {"x", drop.x}, {"y", drop.y}});
}

namespace {

Reply take_pending_open(Call& call) {
  auto& state = call.state<AppState>("state");
  std::vector<std::string> taken;
  {
    std::lock_guard lock(state.pending_lock);
    // The swap empties the queue under the lock, so each queued path is handed out once.
    taken.swap(state.pending_open);
  }
  return Reply::ok(Json(taken));
}

}  // namespace

void register_open_files_commands(Dispatcher& d) { d.add("take_pending_open", take_pending_open); }

}  // namespace fennlow
