#include "app/setup.h"

#include <boost/asio/steady_timer.hpp>

#include "account/commands.h"
#include "account/identity.h"
#include "app/commands.h"
#include "assistant/commands.h"
#include "convert/queue.h"
#include "convert/runner.h"
#include "core/atomic_write.h"
#include "core/config.h"
#include "core/sidecar.h"
#include "export/export_task.h"
#include "fonts/commands.h"
#include "library/index.h"
#include "library/sources.h"
#include "media/commands.h"
#include "media/media_server.h"
#include "media/probe.h"
#include "menu/commands.h"
#include "menu/menu_state.h"
#include "net/download.h"
#include "platform/folders.h"
#include "projects/open_files.h"
#include "social/social_net.h"
#include "social/uploads/upload_queue.h"

namespace fennlow {

namespace fs = std::filesystem;

void show_main_window_later(Shell& shell_ref, Runtime& runtime, std::shared_ptr<ShellWindow> window) {
  auto timer = std::make_shared<boost::asio::steady_timer>(runtime.io(), std::chrono::seconds(3));
  Shell* shell = &shell_ref;
  timer->async_wait([timer, shell, window](const boost::system::error_code& ec) {
    if (ec) return;
    shell->post_main([window] {
      if (!window->is_visible()) window->show();
    });
  });
}

namespace {

// The wait before unfinished uploads start again: a timer on the run time, so
// that a program closed soon after start never waits for it.
struct UploadsResume {
  explicit UploadsResume(boost::asio::io_context& io) : timer(io, social::kResumeUploadsAfter) {}
  boost::asio::steady_timer timer;
};

// Starts the unfinished upload jobs on the blocking pool once the wait is over.
void resume_uploads_later(CommandContext ctx, const std::shared_ptr<social::SocialNet>& social) {
  auto resume = std::make_shared<UploadsResume>(ctx.runtime.io());
  Runtime* runtime = &ctx.runtime;
  std::weak_ptr<social::SocialNet> weak = social;
  resume->timer.async_wait([weak, runtime](const boost::system::error_code& ec) {
    if (ec) return;
    runtime->spawn_blocking([weak] {
      if (auto net = weak.lock()) social::resume_uploads(*net);
    });
  });
  ctx.states.manage(std::move(resume));
}

// Starts the loopback file server with the media route and the shell's file
// route, and registers their bases. Connections may outlive the state at
// shutdown, so the checks hold it weakly.
void start_file_server(CommandContext ctx, const std::shared_ptr<AppState>& state) {
  std::weak_ptr<AppState> weak = state;
  auto media = media_server_start([weak](std::string_view text) -> Result<fs::path> {
    auto app = weak.lock();
    if (!app) return AppError::path_not_allowed();
    return app->scope.check_read_path(text);
  });
  auto files = std::make_shared<LoopbackFiles>();
  auto base = std::make_shared<MediaServerBase>();
  // Without the server the page reads files through the shell's own URLs.
  if (media.ok()) {
    files->server = media.value().server;
    base->url = media.value().base;
    // The shell's URLs for local files: the cache folder and granted files only.
    files->shell_base = files->server->add_route([weak](std::string_view text) -> Result<fs::path> {
      auto app = weak.lock();
      if (!app) return AppError::path_not_allowed();
      return app->scope.check_asset_path(text);
    });
  }
  ctx.states.manage(std::move(base));
  ctx.states.manage(std::move(files));
}

// The media library draws thumbnails with ffmpeg and measures files with
// ffprobe through the media engine, which it does not depend on itself.
LibraryMediaTools library_media_tools(Runtime& runtime) {
  LibraryMediaTools tools;
  tools.run_ffmpeg = [](const std::vector<std::string>& args, const RunWatch& watch) -> Status {
    auto run = run_sidecar("ffmpeg", args, watch);
    if (!run.ok()) return run.error();
    return ok_status();
  };
  tools.probe = [&runtime](const fs::path& path) -> Result<ProbeFacts> {
    FEN_TRY(record, run_ffprobe(path, runtime));
    ProbeFacts facts;
    facts.duration = record.duration;
    facts.width = record.width;
    facts.height = record.height;
    return facts;
  };
  return tools;
}

// Relayed assistants import only the user's media: files under the library's
// sources (the user's media folders among them), read afresh at each call.
AssistantSetup assistant_setup(const std::shared_ptr<AppState>& state) {
  AssistantSetup setup;
  setup.data_dir = state->data_dir;
  setup.cache_dir = state->cache_dir;
  setup.projects_dir = state->projects_dir;
  setup.scope = &state->scope;
  setup.service_base = service_config().site_url;
  setup.agree_replacement = note_agreed_replacement;
  const fs::path data_dir = state->data_dir;
  setup.remote_import_allowed = [data_dir](const fs::path& canonical) {
    for (const LibrarySource& source : known_library_folders(data_dir)) {
      if (!source.path) continue;
      auto root = canonicalize_clean(*source.path);
      if (!root.ok()) continue;
      auto rel = canonical.lexically_relative(root.value());
      if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
  };
  return setup;
}

}  // namespace

void app_before_exit(CommandContext ctx) {
  if (auto resume = ctx.states.get<UploadsResume>()) resume->timer.cancel();
  if (auto assistant = ctx.states.get<AssistantServices>()) assistant->stop();
}

Result<std::shared_ptr<AppState>> app_setup(Shell& shell, CommandContext ctx, const std::vector<std::string>& args) {
  if (auto main = shell.window("main")) show_main_window_later(shell, ctx.runtime, main);
  shell.on_second_instance = [ctx](const std::vector<std::string>& argv, const std::string& cwd) {
    on_second_instance(ctx, argv, cwd);
  };
  shell.on_file_drop = [ctx](const FileDrop& drop) { on_file_drop(ctx, drop); };

  FEN_TRY(data_dir, app_data_dir());
  FEN_TRY(cache_dir, app_cache_dir());
  const fs::path projects_dir = projects_dir_for(data_dir);

  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->cache_dir = cache_dir;
  state->projects_dir = projects_dir;

  for (const fs::path& folder : {data_dir, cache_dir, projects_dir}) {
    // The program's own folders are private to the user; the projects folder
    // is the user's and keeps the usual rights.
    std::error_code ec;
    if (folder == projects_dir) {
      fs::create_directories(folder, ec);
    } else {
      (void)create_private_dirs(folder);
    }
    auto canonical = canonicalize_clean(folder);
    if (!canonical.ok()) continue;
    state->scope.add_root(canonical.value());
    if (folder == cache_dir) state->scope.set_asset_root(canonical.value());
  }
  {
    auto canonical_data = canonicalize_clean(data_dir);
    const fs::path data = canonical_data.ok() ? canonical_data.value() : data_dir;
    // The web view keeps its storage outside the roots; it is refused even
    // when a dialog or a drop names a file in it.
    auto webview = webview_data_dir();
    fs::path webview_dir = webview.ok() ? webview.value() : data / "webview";
    if (auto c = canonicalize_clean(webview_dir); c.ok()) webview_dir = c.value();
    state->scope.set_private_folders(data, webview_dir);
  }
  // A crash can leave the atomic writer's temporary files behind.
  sweep_stale_temp_files(data_dir);
  // Exports a crash or a refusal left behind: working files in the user's
  // folders, old scratch folders.
  sweep_export_leftovers(data_dir, cache_dir);
  // Each ffmpeg run works in a folder of its own in here; a crash leaves its runs' folders.
  sweep_dead_scratch_runs(cache_dir / "tmp");
  set_sidecar_scratch_area(cache_dir / "tmp");

  ctx.states.manage(state);
  start_file_server(ctx, state);
  Host* host = &ctx.host;
  ctx.states.manage(std::make_shared<MediaLibrary>(
      [host](const std::string& event, const Json& payload) { host->emit(event, payload); },
      library_media_tools(ctx.runtime)));
  // The menu item table starts empty; the page installs its bar with menu_set.
  ctx.states.manage(std::make_shared<MenuState>(shell.menu_bar()));
  shell.on_menu_item = [ctx](const std::string& id) { on_menu_event(ctx, id); };
  auto fonts = std::make_shared<FontsState>();
  fonts->catalogue_prefix = service_config().font_files_url + "/fontsource/";
  fonts->downloads.download = [](const std::string& url, const fs::path& destination, uint64_t limit) {
    return net::download_with_progress({url, destination, limit, nullptr, nullptr});
  };
  // The Fonts page and the font pickers find the installed families listed.
  warm_system_fonts(ctx.runtime, fonts);
  ctx.states.manage(std::move(fonts));
  auto account = std::make_shared<AccountState>();
  account->data_dir = data_dir;
  account->identity_base = service_config().identity_url;
  account->account_base = service_config().site_url;
  ctx.states.manage(account);
  // A newer sign-in client id, if the service names one, for the next sign-in.
  start_identity_client_id(account, ctx.runtime);

  {
    // Upload jobs run on the blocking pool and tell the page; a video is never
    // one of the program's own private files. Unfinished jobs start again soon.
    auto social = social::make_social_net(data_dir, cache_dir, service_config().site_url);
    Runtime* runtime = &ctx.runtime;
    social->uploads.spawn = [runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); };
    social->uploads.emit = [host](const std::string& event, const Json& payload) { host->emit(event, payload); };
    social->uploads.is_private_file = [weak_state = std::weak_ptr<AppState>(state)](const fs::path& path) {
      auto app = weak_state.lock();
      return !app || app->scope.is_private(path);
    };
    ctx.states.manage(social);
    resume_uploads_later(ctx, social);
  }
  start_assistant(ctx, assistant_setup(state));
  // The conversion queue, empty at every start; each run of a job is a task
  // on the blocking pool. Scratch folders of runs a crash cut short go first.
  {
    std::error_code ec;
    fs::remove_all(cache_dir / "convert-tmp", ec);
    auto queue = std::make_shared<ConvertQueue>();
    queue->emit = [host](const std::string& event, const Json& payload) { host->emit(event, payload); };
    std::weak_ptr<ConvertQueue> weak_queue = queue;
    std::weak_ptr<AppState> weak_state = state;
    Runtime* runtime = &ctx.runtime;
    queue->launch = [weak_queue, weak_state, host, runtime](StartedRun run) {
      runtime->spawn_blocking([weak_queue, weak_state, host, run = std::move(run)] {
        auto q = weak_queue.lock();
        auto app = weak_state.lock();
        if (!q || !app) return;
        finish_convert_job(ConvertRunContext{q, app.get(), host}, run);
      });
    };
    ctx.states.manage(std::move(queue));
  }

  // Every state is registered: project files named on the command line can open.
  open_project_args(ctx, args);
  return state;
}

}  // namespace fennlow
