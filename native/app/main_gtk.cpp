// fennlow: the desktop program. One instance per user; the window "main"
// shows the embedded page in a WebKitGTK web view and stays hidden until the
// page is ready (or 3 s after setup).
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/run_support.h"
#include "app/setup.h"
#include "base/random.h"
#include "core/app_state.h"
#include "core/atomic_write.h"
#include "platform/folders.h"
#include "platform/gpu.h"
#include "platform/single_instance.h"
#include "projects/open_files.h"
#include "shell/gtk/web_schemes.h"
#include "shell/gtk/web_view_guards.h"
#ifdef FENNLOW_GTK_PROBE
#include "shell/gtk/probe.h"
#endif

using namespace fennlow;

namespace {

std::string working_folder() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// Second launches reach the main loop through this, once setup has run.
CommandContext* g_context = nullptr;

// The icons sit in share/icons beside bin/, both installed and in the build.
void add_icon_folder(const char* argv0) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::filesystem::path bin = n > 0 ? std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path()
                                    : std::filesystem::path(argv0).parent_path();
  const auto icons = bin.parent_path() / "share" / "icons";
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  gtk_window_set_default_icon_name(kAppIdentifier);
}

WebKitWebContext* make_web_context() {
  // Persistent storage of the page (its preferences live in local storage).
  auto data = webview_data_dir();
  auto cache = webview_cache_dir();
  if (data.ok()) (void)create_private_dirs(data.value());
  if (cache.ok()) (void)create_private_dirs(cache.value());
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.ok() ? data.value().c_str() : nullptr,
                                      "base-cache-directory", cache.ok() ? cache.value().c_str() : nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Set before any thread starts; the web view's processes inherit it. A choice the user made stands.
  if (prefer_cpu_painting()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
  std::vector<std::string> args(argv, argv + argc);

  // 1. Single instance: a second launch hands its arguments over and ends.
  std::unique_ptr<SingleInstance> instance;
  if (auto socket = single_instance_socket_path(kAppIdentifier); socket.ok()) {
    auto acquired = SingleInstance::acquire(
        socket.value(), LaunchRequest{args, working_folder()},
        [](LaunchRequest request) {
          // From the listening thread to the main loop.
          g_idle_add_full(
              G_PRIORITY_DEFAULT,
              [](gpointer data) -> gboolean {
                std::unique_ptr<LaunchRequest> r(static_cast<LaunchRequest*>(data));
                if (g_context) on_second_instance(*g_context, r->args, r->cwd);
                return G_SOURCE_REMOVE;
              },
              new LaunchRequest(std::move(request)), nullptr);
        },
        instance);
    if (!acquired.ok()) {
      std::fprintf(stderr, "fennlow: %s\n", user_message(acquired.error()).c_str());
      return 1;
    }
    if (acquired.value() == SingleInstance::Outcome::HandedOver) return 0;
  } else {
    std::fprintf(stderr, "fennlow: running without the single-instance lock: %s\n",
                 user_message(socket.error()).c_str());
  }

  // 2. The configuration, built on a thread with a big stack.
  build_config_on_big_stack();

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "fennlow: no desktop display to open the window on\n");
    return 1;
  }
  g_set_prgname(app_config().package_name.c_str());
  g_set_application_name(app_config().product_name.c_str());
  add_icon_folder(argv[0]);

  Runtime runtime;
#ifdef FENNLOW_GTK_PROBE
  ProbeShell shell(app_config());
#else
  GtkShell shell(app_config());
#endif
  shell.set_program(args.front());
  shell.set_before_restart([&instance] {
    if (instance) instance->release();
  });
  StateRegistry states;
  CommandContext ctx{shell, runtime, states};
  Dispatcher dispatcher(ctx);
  register_commands(dispatcher);

  // 3. The window "main" (hidden) with the web view, its schemes and guards.
  WebKitWebContext* web_context = make_web_context();
  WebSchemes schemes(shell, dispatcher);
  schemes.install(web_context);
  auto data_dir = app_data_dir();
  shell.create_main_window(web_context, data_dir.ok() ? data_dir.value() / kWindowStateFile : std::filesystem::path());
  auto main_window = shell.main_window();
  g_signal_connect(main_window->gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  guard_navigation(shell, main_window->web_view());
  schemes.watch_page(main_window->web_view());
  take_file_drops(shell, main_window->web_view(), [&ctx](const FileDrop& drop) { on_file_drop(ctx, drop); });
#ifdef FENNLOW_GTK_PROBE
  install_probe(shell, dispatcher, schemes);
#endif

  // 4. The setup step, then the page.
  auto state = app_setup(shell, ctx, args);
  if (!state.ok()) {
    std::fprintf(stderr, "error while building Fennlow: %s\n", user_message(state.error()).c_str());
    return 1;
  }
  g_context = &ctx;

  // Local files for the page: WebKitGTK plays media only from http, so the
  // shell's file URLs point at the program's loopback file server; the page
  // learns the address before its scripts run. Without it, our file scheme serves.
  if (auto files = states.get<LoopbackFiles>(); files && files->shell_base) {
    const std::string script = "window.__FENNLOW_FILE_BASE__=" + dump_json(*files->shell_base) + ";";
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main_window->web_view()),
                                           user_script);
    webkit_user_script_unref(user_script);
  }
  webkit_web_view_load_uri(main_window->web_view(), kPageUrl);

  // Ended by the session (log out, shutdown): close as the user would, so the
  // page saves first and the window's geometry is kept.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer window) -> gboolean {
          gtk_window_close(GTK_WINDOW(window));
          return G_SOURCE_REMOVE;
        },
        main_window->gtk_window());
  }

  // 5. The event loop, until the window closes.
  gtk_main();
  app_before_exit(ctx);
  if (instance) instance->release();
  std::fflush(nullptr);
  // Running jobs end with the process; their children die with it.
  std::_Exit(0);
}
