// Commands of the shell's own files: the settings, named text values, cache
// housekeeping, showing files and folders, the site's address.
#include "app/commands.h"
#include "core/app_state.h"
#include "core/atomic_write.h"
#include "core/config.h"
#include "core/housekeeping.h"
#include "core/kv.h"
#include "core/settings.h"
#include "platform/folders.h"

namespace fennlow {

namespace {

// Shared by the reading and the writing command, so both answer with the same member name.
Json settings_json(bool notifications) { return Json{{"notifications", notifications}}; }

// Besides the one native setting, the settings screens learn here where the
// program keeps things (shown as folder hints) and which release record the
// About page asks for; added members leave older readers unaffected.
Reply settings_get(Call& call) {
  auto& state = call.state<AppState>("state");
  Json answer = settings_json(read_settings(state.data_dir));
  answer["releaseApi"] = service_config().release_api;
  answer["projectsDir"] = path_text(state.projects_dir);
  answer["cacheDir"] = path_text(state.cache_dir);
  answer["dataDir"] = path_text(state.data_dir);
  return Reply::ok(std::move(answer));
}

// The answer is built only after the write has succeeded, and it carries just this setting,
// without the folders that settings_get adds.
Reply notifications_set(Call& call) {
  auto& state = call.state<AppState>("state");
  const bool enabled = call.args.flag("enabled");
  FEN_REPLY_CHECK(write_settings(state.data_dir, enabled));
  return Reply::ok(settings_json(enabled));
}

Reply kv_write_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string name = call.args.text("name");
  FEN_REPLY_CHECK(kv_write(state.data_dir, name, call.args.text_view("text")));
  return Reply::ok();
}

Reply kv_read_command(Call& call) {
  auto& state = call.state<AppState>("state");
  FEN_REPLY_TRY(value, kv_read(state.data_dir, call.args.text("name")));
  // A name without a value answers null, which the page can tell from a stored empty text.
  return Reply::ok(value.has_value() ? Json(*value) : Json());
}

Reply cache_sizes(Call& call) {
  auto& state = call.state<AppState>("state");
  return Reply::ok(cache_sizes_json(measure_cache(state.cache_dir)));
}

// The paths that jobs are working in go along with the cache folder. The answer has the same shape
// as that of cache_sizes, so one reader serves both.
Reply clear_cache_command(Call& call) {
  auto& state = call.state<AppState>("state");
  return Reply::ok(cache_sizes_json(clear_cache(state.cache_dir, state.jobs.working_paths())));
}

Reply reveal_path(Call& call) {
  auto& state = call.state<AppState>("state");
  // The text comes from the caller, so it passes the scope check first, and the path which that
  // check returns is the one shown.
  FEN_REPLY_TRY(path, state.scope.check_read_path(call.args.text("path")));
  if (!call.host().reveal_path(path).ok()) return Reply::fail(AppError::io("couldn't show the file"));
  return Reply::ok();
}

// The caller picks a folder by a fixed word and never sends a path, so no scope check is needed.
// The data folder is named in settings_get, but "data" is refused here.
Reply reveal_folder(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string which = call.args.text("which");
  std::filesystem::path folder;
  if (which == "projects") {
    folder = state.projects_dir;
    std::error_code ec;
    // The folder may not exist yet, so it is made before it is opened. An error here is ignored,
    // and the command's result rests on whether the host can open the folder.
    std::filesystem::create_directories(folder, ec);
  } else if (which == "cache") {
    folder = state.cache_dir;
    (void)create_private_dirs(folder);
  } else {
    return Reply::fail(AppError::invalid("That folder isn't one Fennlow keeps."));
  }
  if (!call.host().open_path(folder).ok()) return Reply::fail(AppError::io("couldn't show the folder"));
  return Reply::ok();
}

Reply site_url(Call&) { return Reply::ok(service_config().site_url); }

}  // namespace

// The texts are the names the commands are registered under. A handler can be renamed freely, but
// a changed text has to change in its callers too.
void register_core_commands(Dispatcher& d) {
  d.add("settings_get", settings_get);
  d.add("notifications_set", notifications_set);
  d.add("kv_write", kv_write_command);
  d.add("kv_read", kv_read_command);
  d.add("cache_sizes", cache_sizes);
  d.add("clear_cache", clear_cache_command);
  d.add("reveal_path", reveal_path);
  d.add("reveal_folder", reveal_folder);
  d.add("site_url", site_url);
}

}  // namespace fennlow
