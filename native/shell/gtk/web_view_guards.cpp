/*
 * Keeps the web view on the program's own page and turns files dragged in from the desktop into
 * events and a native callback. Navigation, new windows, permission requests and crashes are each
 * settled in a signal handler of their own. A drag from outside passes through the motion, drop
 * and data handlers, which share one DropState; the page hears of it through the shell, and the
 * callback comes last.
 */
#include "shell/gtk/web_view_guards.h"

#include "shell/capabilities.h"
#include "shell/gtk/web_schemes.h"

namespace fennlow {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Only navigation and new-window decisions carry an action, so a response decision must leave
  // before the cast below; FALSE gives it WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* shell = static_cast<GtkShell*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Whatever is not a navigation within the page's origin is refused in the view, even a new
  // window for a page address. A clicked https link then opens outside; a redirect to the same
  // address without a user gesture is just dropped.
  webkit_policy_decision_ignore(decision);
  // A link the user followed out of the page opens in the browser, under the
  // same rule as the page's own requests to open links.
  if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) && glob_match("https://*", uri)) {
    (void)shell->open_url(uri);
  }
  return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

struct DropState {
  GtkShell* shell;
  std::function<void(const FileDrop&)> on_drop;
  double x = 0, y = 0;
};

bool from_outside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

void send_drag_event(GtkShell& shell, const char* type, Json paths, double x, double y) {
  Json payload{{"type", type}};
  if (!paths.is_null()) payload["paths"] = std::move(paths);
  if (std::string(type) != "leave") payload["position"] = Json{{"x", x}, {"y", y}};
  shell.emit("fennlow://drag-drop", payload);
}

double scale_of(GtkWidget* widget) { return static_cast<double>(gtk_widget_get_scale_factor(widget)); }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!from_outside(context)) return FALSE;  // the page's own drag
  auto* s = static_cast<DropState*>(data);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  const double scale = scale_of(widget);
  // GTK gives logical pixels and the page is sent device pixels, so 100,50 at scale 2 becomes
  // 200,100.
  s->x = x * scale;
  s->y = y * scale;
  send_drag_event(*s->shell, "over", Json(), s->x, s->y);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  if (!from_outside(context)) return;
  // Keeps the view's own handler from running for a drag that is handled here. GTK also emits
  // drag-leave just before drag-drop, so the page hears a leave before the drop.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  send_drag_event(*static_cast<DropState*>(data)->shell, "leave", Json(), 0, 0);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!from_outside(context)) return FALSE;
  auto* s = static_cast<DropState*>(data);
  const double scale = scale_of(widget);
  s->x = x * scale;
  s->y = y * scale;
  // The file list is only asked for here; it arrives in on_drag_data, which must then call
  // gtk_drag_finish.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  if (!from_outside(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto* s = static_cast<DropState*>(data);
  FileDrop drop;
  drop.x = s->x;
  drop.y = s->y;
  Json paths = Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // Only local files are dropped; links and other things are ignored.
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        drop.paths.emplace_back(path);
        paths.push_back(path_text(drop.paths.back()));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  // A drop without a single local file is reported to the source as failed, and FALSE tells the
  // source not to delete the originals. The page still gets its drop event, with an empty list,
  // while on_drop is not called.
  gtk_drag_finish(context, !drop.paths.empty(), FALSE, time);
  send_drag_event(*s->shell, "drop", std::move(paths), drop.x, drop.y);
  if (!drop.paths.empty()) s->on_drop(drop);
}

}  // namespace

void guard_navigation(GtkShell& shell, WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  // New windows are never made (links with a target go through the policy above).
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), nullptr);
  // A crashed page process leaves a blank window; load the page again.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_load_uri(v, kPageUrl);
                   }),
                   nullptr);
}

void take_file_drops(GtkShell& shell, WebKitWebView* view, std::function<void(const FileDrop&)> on_drop) {
  // One state serves the four handlers, so the position stored by drag-drop is there when the data
  // comes. The shell is held by bare pointer and must outlive the view.
  auto* state = new DropState{&shell, std::move(on_drop)};
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), state);
}

}  // namespace fennlow
