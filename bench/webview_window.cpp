// The reference of the start-up benchmark: the smallest GTK 3 + WebKitGTK
// window we can make, shown at once, loading an empty page. It prints
// "painted" once the page has loaded and drawn two frames in the mapped
// window; the desktop program's test build prints the same line when its page
// has drawn Home, measured the same way, so bench/startup compares the two.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

bool g_mapped = false;
bool g_loaded = false;
bool g_asked = false;

// Two animation frames: the first is drawn, the second proves it reached the screen.
constexpr const char* kTwoFrames =
    "await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));"
    "return performance.now();";

void on_frames(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::fprintf(stdout, "error %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
  } else {
    std::fprintf(stdout, "painted\n");
    g_object_unref(value);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

void ask_when_ready(WebKitWebView* view) {
  if (!g_mapped || !g_loaded || g_asked) return;
  g_asked = true;
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr, on_frames,
                                                 nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer v) -> gboolean {
                     g_mapped = true;
                     ask_when_ready(WEBKIT_WEB_VIEW(v));
                     return FALSE;
                   }),
                   view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     g_loaded = true;
                     ask_when_ready(v);
                   }),
                   nullptr);
  webkit_web_view_load_html(view, "<!doctype html><html><body></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
