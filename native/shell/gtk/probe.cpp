/*
 * Prints on standard output, one tagged line at a time, what a running shell does, so that a
 * program outside can follow it. Environment variables pick the optional parts: a script to run, a
 * paint timing, a file dialog. install_probe hooks the main window's load and map signals, a
 * polling timer and the "window_ready" command to one shared Probe record, while ProbeShell echoes
 * the events sent to the page. The window has to exist before install_probe runs. Load and map may
 * come in either order, and the paint timing starts once both have happened.
 */
#include "shell/gtk/probe.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/sidecar.h"

namespace fennlow {

namespace {

// The lock keeps lines whole, since the dialog's worker prints as well as the main thread. The
// flush matters when standard output is a pipe: it is then buffered in blocks, and a reader
// waiting for one line would not get it in time.
void say(const std::string& line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// The signal handlers and the timer hold a bare pointer to this, so it has to live as long as they
// can run, and so do the three objects it points to.
struct Probe {
  GtkShell* shell;
  Dispatcher* dispatcher;
  const WebSchemes* schemes;
  bool loaded = false;
  bool mapped = false;
  bool painted_asked = false;
  // The last texts printed for the bar and the web view's place. Both start empty, which no JSON
  // text equals, so the first reading is printed too.
  std::string menu_bar;
  std::string view_origin;
};

// Once the window is mapped and the page loaded: waits for SELECTOR in the page,
// then two animation frames (the first drawn, the second proving it reached the
// screen), and answers the page's own timings for the start-up benchmark.
constexpr const char* kPaintedScript = R"JS(
  while (!document.querySelector(selector)) await new Promise((ok) => setTimeout(ok, 4));
  const at = performance.now();
  let first = 0;
  await new Promise((ok) => requestAnimationFrame(() => { first = performance.now(); requestAnimationFrame(ok); }));
  // Scripts that leave the first screen wait for this, or the selector above would never be found.
  window.__FENNLOW_PROBE_PAINTED__ = true;
  const nav = performance.getEntriesByType("navigation")[0] || {};
  return {
    origin: performance.timeOrigin,
    selector: Math.round(at),
    frame: Math.round(first),
    painted: Math.round(performance.now()),
    paints: performance.getEntriesByType("paint").map((p) => [p.name, Math.round(p.startTime)]),
    html: Math.round(nav.responseEnd || 0),
    interactive: Math.round(nav.domInteractive || 0),
    loaded: Math.round(nav.loadEventEnd || 0),
    fonts: document.fonts.status,
  };
)JS";

// A script that throws ends here with a null value and an error, so the request gives one
// "painted" line whether it worked or not.
void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say(std::string("painted ") + dump_json(Json{{"error", error ? error->message : "unknown"}}));
    if (error) g_error_free(error);
    return;
  }
  // Indent 0 keeps the JSON on one line, as the line-by-line output needs. The text is null for a
  // value with no JSON form, such as undefined.
  char* text = jsc_value_to_json(value, 0);
  say(std::string("painted ") + (text ? text : "null"));
  g_free(text);
  g_object_unref(value);
}

// Called from both on_load and on_map: the first call finds the other flag still false and
// returns, the second goes through. painted_asked keeps a window that is mapped again from asking
// twice.
void ask_painted(Probe* probe) {
  const char* selector = std::getenv("FENNLOW_PROBE_PAINTED");
  if (selector == nullptr || !probe->mapped || !probe->loaded || probe->painted_asked) return;
  probe->painted_asked = true;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  // Passed as an argument, the selector is a plain variable in the script, so quotes inside it
  // need no escaping.
  g_variant_builder_add(&args, "{sv}", "selector", g_variant_new_string(selector));
  // WebKit runs the text as the body of an async function, which is why it can use await and
  // return at its top level.
  webkit_web_view_call_async_javascript_function(probe->shell->main_window()->web_view(), kPaintedScript, -1,
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, on_painted,
                                                 nullptr);
}

// WebKit waits for a promise the script returns before calling this, so the preflight count covers
// what the script awaited. It is printed after a failure too.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    say(std::string("probe ") + dump_json(Json{{"error", error ? error->message : "unknown"}}));
    if (error) g_error_free(error);
  } else {
    char* text = jsc_value_to_json(value, 0);
    say(std::string("probe ") + (text ? text : "null"));
    g_free(text);
    g_object_unref(value);
  }
  // The script's calls are all answered by now, on this thread.
  say("ipc-preflights " + std::to_string(static_cast<Probe*>(data)->schemes->ipc_preflights()));
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // The signal also comes for earlier stages of a load. Once loaded is set, a reload or a later
  // page neither prints "loaded" nor runs the script again.
  if (event != WEBKIT_LOAD_FINISHED || probe->loaded) return;
  probe->loaded = true;
  say("loaded");
  ask_painted(probe);
  // The locale the toolkit took from the environment (numbers for machines never follow it).
  say(std::string("decimal-point ") + std::localeconv()->decimal_point);
  if (const char* script = std::getenv("FENNLOW_PROBE_SCRIPT")) {
    webkit_web_view_call_async_javascript_function(view, script, -1, nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                   probe);
  }
}

// A missing or unknown kind means opening a single file: {"kind": "folder"} gives PickFolder, {}
// gives OpenFile.
FileDialogRequest dialog_request(const Json& j) {
  FileDialogRequest r;
  const std::string kind = j.value("kind", "open");
  r.kind = kind == "save"        ? DialogKind::SaveFile
           : kind == "folder"    ? DialogKind::PickFolder
           : kind == "open-many" ? DialogKind::OpenFiles
                                 : DialogKind::OpenFile;
  // Tested with contains so that an absent key leaves the request's own default, while an empty
  // string is passed on as given.
  if (j.contains("title")) r.title = j.value("title", "");
  if (j.contains("fileName")) r.file_name = j.value("fileName", "");
  if (j.contains("startFolder")) r.start_folder = j.value("startFolder", "");
  for (const auto& f : j.value("filters", Json::array())) {
    r.filters.push_back({f.value("name", ""), f.value("extensions", std::vector<std::string>{})});
  }
  return r;
}

// A widget's rectangle on the screen, when it is shown.
void add_rect(GtkWidget* widget, Json& out) {
  // Each early return leaves "rect" out, so a missing key means the widget has no place on the
  // screen now.
  if (!gtk_widget_get_mapped(widget)) return;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  if (!gtk_widget_translate_coordinates(widget, top, 0, 0, &tx, &ty)) return;
  GdkWindow* window = gtk_widget_get_window(top);
  if (window == nullptr) return;
  gdk_window_get_origin(window, &ox, &oy);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  // Position is the top window's origin plus the widget's offset in it: origin (100, 50) and
  // offset (0, 30) give 100, 80. The allocation serves for the size only, as its x and y are not
  // screen coordinates.
  out["rect"] = Json::array({ox + tx, oy + ty, a.width, a.height});
}

// The menu bar as GTK shows it, read back from its widgets.
Json describe_menu(GtkMenuShell* shell) {
  Json items = Json::array();
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* c = children; c != nullptr; c = c->next) {
    GtkWidget* w = GTK_WIDGET(c->data);
    // Tested first because a separator is a menu item to GTK as well and would pass the check
    // below.
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      items.push_back(Json{{"type", "separator"}});
      continue;
    }
    if (!GTK_IS_MENU_ITEM(w)) continue;
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    Json j{{"label", label ? label : ""}, {"enabled", gtk_widget_get_sensitive(w) != FALSE}};
    if (GTK_IS_CHECK_MENU_ITEM(w)) j["checked"] = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != FALSE;
    guint key = 0;
    GdkModifierType mods{};
    // A key bound in the window's accelerators, else one only shown beside the label.
    GList* closures = gtk_widget_list_accel_closures(w);
    // Closures exist for accelerators added with gtk_widget_add_accelerator, as the page's own
    // items have. The first one found in a group ends the search.
    for (GList* k = closures; k != nullptr && key == 0; k = k->next) {
      auto* closure = static_cast<GClosure*>(k->data);
      GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
      GtkAccelKey* bound = group == nullptr ? nullptr
                                            : gtk_accel_group_find(
                                                  group,
                                                  [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean {
                                                    return c == static_cast<GClosure*>(data);
                                                  },
                                                  closure);
      if (bound != nullptr) {
        key = bound->accel_key;
        mods = bound->accel_mods;
      }
    }
    g_list_free(closures);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    // Standard items such as Copy have a key set on their label alone, with no closure, so it is
    // read from there. The key stays 0 when the label has none.
    if (key == 0 && child != nullptr && GTK_IS_ACCEL_LABEL(child))
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
    {
      if (key != 0) {
        gchar* name = gtk_accelerator_name(key, mods);
        j["accel"] = name;
        g_free(name);
      }
    }
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) {
      // Submenus are described whether open or closed; only "rect" and "popup" depend on being
      // open, so opening a menu changes the text and gives a new line.
      j["items"] = describe_menu(GTK_MENU_SHELL(sub));
      // The window the open menu drops down in, over the page.
      GtkWidget* popup = gtk_widget_get_toplevel(sub);
      GdkWindow* shown = gtk_widget_get_mapped(popup) ? gtk_widget_get_window(popup) : nullptr;
      if (shown != nullptr) {
        int px = 0, py = 0;
        gdk_window_get_origin(shown, &px, &py);
        j["popup"] = Json::array({px, py, gdk_window_get_width(shown), gdk_window_get_height(shown)});
      }
    }
    add_rect(w, j);
    items.push_back(std::move(j));
  }
  g_list_free(children);
  return items;
}

// Every change of the menu bar, its marks and what of it is open (with where an open menu is) → "menu-bar JSON";
// every move of the web view on the screen → "web-view [x, y, width, height]".
gboolean watch_menu_bar(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  // Fetched anew on each tick, because install destroys the old bar widget when it puts up
  // another.
  auto bar = probe->shell->main_window()->menu_bar();
  // Where the page starts on the screen: a bar put up above it moves it down.
  Json origin = Json::object();
  add_rect(GTK_WIDGET(probe->shell->main_window()->web_view()), origin);
  if (origin.contains("rect")) {
    const std::string text = dump_json(origin["rect"]);
    if (text != probe->view_origin) {
      probe->view_origin = text;
      say("web-view " + text);
    }
  }
  GtkMenuBar* widget = bar ? bar->widget() : nullptr;
  // Before the first menus, or after an empty bar, there is nothing to describe; the timer goes on
  // so that a later bar is seen.
  if (widget == nullptr) return G_SOURCE_CONTINUE;
  const std::string text = dump_json(describe_menu(GTK_MENU_SHELL(widget)));
  if (text != probe->menu_bar) {
    probe->menu_bar = text;
    say("menu-bar " + text);
  }
  return G_SOURCE_CONTINUE;
}

// Runs each time the window is mapped. FALSE lets GTK's other handlers have the event.
gboolean on_map(GtkWidget* window, GdkEvent*, gpointer data) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  say("shown " + std::to_string(width) + " " + std::to_string(height));
  auto* probe = static_cast<Probe*>(data);
  probe->mapped = true;
  ask_painted(probe);
  return FALSE;
}

}  // namespace

// Printed before it is passed on, so the line is out before the page can react to the event.
void ProbeShell::emit(const std::string& event, const Json& payload) {
  say("event " + event + " " + dump_json(payload));
  GtkShell::emit(event, payload);
}

// Call it on the main thread after create_main_window and before the page loads: a document-start
// script added later misses a page already loading, and so would the load handler.
void install_probe(GtkShell& shell, Dispatcher& dispatcher, const WebSchemes& schemes) {
  // This build lives apart from the programs, and from the ffmpeg beside them.
  if (const char* folder = std::getenv("FENNLOW_SIDECAR_DIR"); folder != nullptr && *folder != '\0') {
    set_sidecar_folder(std::filesystem::path(folder));
  }
  auto* probe = new Probe{&shell, &dispatcher, &schemes};
  auto main = shell.main_window();
  // What a test puts in place before the page's own scripts run (its preferences, say).
  if (const char* init = std::getenv("FENNLOW_PROBE_INIT")) {
    WebKitUserScript* script = webkit_user_script_new(init, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(main->web_view()), script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(main->web_view(), "load-changed", G_CALLBACK(on_load), probe);
  g_signal_connect(main->gtk_window(), "map-event", G_CALLBACK(on_map), probe);
  // Polling every 50 ms means that a menu opened and closed between two ticks may go unreported.
  g_timeout_add(50, watch_menu_bar, probe);
  // window_ready as the program answers it, told on standard output first.
  const bool ignore_ready = std::getenv("FENNLOW_PROBE_IGNORE_READY") != nullptr;
  dispatcher.add("window_ready", [ignore_ready](Call& call) {
    // Said before the window is looked up, so a rejected call shows as well.
    say("ready-called");
    auto window = call.invocation().window;
    if (!window) return Reply::reject("the calling web view is not the single web view of a window");
    // When ignored, the page still gets an ok but this command leaves the window as it was.
    if (!ignore_ready) window->show();
    return Reply::ok();
  });
  if (const char* dialog = std::getenv("FENNLOW_PROBE_DIALOG")) {
    // Text that does not parse becomes an empty object, which asks for a plain open dialog.
    const FileDialogRequest request = dialog_request(parse_json(dialog).value_or(Json::object()));
    // run_file_dialog returns only with its outcome, so it is called on a worker and the main
    // thread stays free for GTK. The request is copied in; the shell is a reference and must
    // outlive the task.
    dispatcher.context().runtime.spawn_blocking([&shell, request] {
      auto outcome = shell.run_file_dialog(request);
      // Stays null when the outcome holds no paths, so the three endings differ by type: null, an
      // array of paths, or an object with "error".
      Json j;
      if (!outcome.ok()) {
        j = Json{{"error", user_message(outcome.error())}};
      } else if (outcome.value()) {
        j = Json::array();
        for (const auto& p : *outcome.value()) j.push_back(path_text(p));
      }
      say("dialog " + dump_json(j));
    });
  }
}

}  // namespace fennlow
