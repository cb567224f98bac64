#include "shell/gtk/gtk_shell.h"

#include <spawn.h>

#include <algorithm>

#include <cstdio>

#include "platform/desktop/desktop_open.h"
#include "platform/desktop/notifications.h"

extern char** environ;

namespace fennlow {

namespace {

int64_t now_ms() { return g_get_monotonic_time() / 1000; }

bool display_is_x11() {
  // Only X11 lets a program read and set its window's position.
  return g_strcmp0(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display") == 0;
}

// Whether a rectangle shows at least a corner on one of the monitors.
bool on_some_monitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  constexpr int kVisible = 64;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle m;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &m);
    if (x + width >= m.x + kVisible && x <= m.x + m.width - kVisible && y + height >= m.y + kVisible &&
        y <= m.y + m.height - kVisible) {
      return true;
    }
  }
  return false;
}

// Without a compositor, what a menu or another window covered comes back as an expose of just that
// part, and the web view paints a part of its last frame mirrored top to bottom (its picture is
// stored bottom up), so the part itself stays empty until the page changes. Whenever a part of the
// page is to be drawn again, the whole of it is, in the same frame, which the web view paints right.
constexpr const char* kPageKey = "fennlow-page";

void widen_to_page(GdkWindow* window, cairo_region_t* region) {
  auto* view = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kPageKey));
  if (view == nullptr || !gtk_widget_get_mapped(view)) return;
  cairo_rectangle_int_t page{0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
  if (window != gtk_widget_get_window(view) &&
      !gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), 0, 0, &page.x, &page.y)) {
    return;
  }
  if (cairo_region_contains_rectangle(region, &page) == CAIRO_REGION_OVERLAP_PART) {
    cairo_region_union_rectangle(region, &page);
  }
}

void draw_page_whole(GtkWidget* window, WebKitWebView* view) {
  // The window's own surface gets the screen's exposes; the web view's has its own only when native.
  for (GdkWindow* surface : {gtk_widget_get_window(window), gtk_widget_get_window(GTK_WIDGET(view))}) {
    if (surface == nullptr || (surface != gtk_widget_get_window(window) && !gdk_window_has_native(surface))) continue;
    g_object_set_data(G_OBJECT(surface), kPageKey, view);
    gdk_window_set_invalidate_handler(surface, widen_to_page);
  }
}

}  // namespace

// --- the window "main" -------------------------------------------------------------

GtkMainWindow::GtkMainWindow(GtkShell& shell, const WindowConfig& config, WebKitWebContext* context,
                             std::filesystem::path state_file)
    : shell_(shell),
      config_(config),
      state_file_(std::move(state_file)),
      input_order_({[](InputEvent& e) {
                      gtk_main_do_event(e.event);
                      if (e.copy) gdk_event_free(e.event);
                      e.event = nullptr;
                    },
                    [this] {
                      send_mark(kOrderMarkKey);
                      if (mark_timer_ != 0) g_source_remove(mark_timer_);
                      mark_timer_ = g_timeout_add(
                          kInputMarkWaitMs,
                          [](gpointer data) -> gboolean {
                            auto* w = static_cast<GtkMainWindow*>(data);
                            w->mark_timer_ = 0;
                            w->input_order_.give_up(now_ms());
                            w->input_moved_on();
                            return G_SOURCE_REMOVE;
                          },
                          this);
                    }}) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_resizable(window_, config_.resizable);
  gtk_window_set_decorated(window_, config_.decorations);
  gtk_window_set_default_size(window_, config_.width, config_.height);
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (config_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  restored_width_ = config_.width;
  restored_height_ = config_.height;

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, config_.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // The page's own zoom stays at 100 %; WebKitGTK binds no zoom keys itself.
  webkit_web_view_set_zoom_level(view_, 1.0);
  // The page's menu bar, once it has one, goes above the web view.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), column);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(column);
  g_signal_connect_after(view_, "realize", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                           draw_page_whole(gtk_widget_get_toplevel(view), WEBKIT_WEB_VIEW(view));
                         }),
                         nullptr);
  menu_bar_ = std::make_shared<GtkWindowMenuBar>(
      window_, GTK_BOX(column), view_,
      [this](const std::string& id) {
        if (shell_.on_menu_item) shell_.on_menu_item(id);
      },
      shell.app_product_name(), shell.app_version());
  // Before the menu bar's handler, which hands the mark on to the web view as any key it gets back.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_back), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(GtkWindowMenuBar::on_key_press), nullptr);

  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &system_prefers_dark_, nullptr);

  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  // The size GTK reports catches up with a configure event only at the next allocation.
  g_signal_connect(window_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                     static_cast<GtkMainWindow*>(self)->remember_geometry();
                   }),
                   this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "hide",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<GtkMainWindow*>(self)->visible_ = false; }),
                   this);
  restore_state();
}

void GtkMainWindow::restore_state() {
  auto saved = load_window_state(state_file_, config_.label.c_str(), config_.min_width, config_.min_height);
  if (!saved) return;
  restored_width_ = saved->width;
  restored_height_ = saved->height;
  gtk_window_set_default_size(window_, saved->width, saved->height);
  if (saved->x && saved->y && display_is_x11() && on_some_monitor(*saved->x, *saved->y, saved->width, saved->height)) {
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, *saved->x, *saved->y);
    x_ = saved->x;
    y_ = saved->y;
  }
  // Applied when the window is first shown; the restore itself shows nothing.
  if (saved->maximized) gtk_window_maximize(window_);
  if (saved->fullscreen) gtk_window_fullscreen(window_);
}

void GtkMainWindow::save_state() {
  remember_geometry();
  WindowState s;
  s.width = restored_width_;
  s.height = restored_height_;
  if (display_is_x11()) {
    s.x = x_;
    s.y = y_;
  }
  s.maximized = maximized_;
  s.fullscreen = fullscreen_;
  (void)save_window_state(state_file_, config_.label.c_str(), s);
}

gboolean GtkMainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  w->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  w->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean GtkMainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->remember_geometry();
  return FALSE;
}

void GtkMainWindow::remember_geometry() {
  // Only the plain window's geometry is remembered; maximised and full screen
  // are flags over it.
  if (maximized_ || fullscreen_ || gtk_window_is_maximized(window_)) return;
  gtk_window_get_size(window_, &restored_width_, &restored_height_);
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  x_ = x;
  y_ = y;
}

gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->close_answered_) {
    w->save_state();
    return FALSE;
  }
  // The window stays until the page has saved; a second close meanwhile
  // changes nothing, the wait still holds.
  if (!w->close_asked_) {
    w->close_asked_ = true;
    w->close_timer_ = g_timeout_add(
        static_cast<guint>(kCloseAnswerWait.count()),
        [](gpointer data) -> gboolean {
          auto* window = static_cast<GtkMainWindow*>(data);
          window->close_timer_ = 0;
          window->destroy();
          return G_SOURCE_REMOVE;
        },
        w);
    // Keys the window has taken may still wait in the web view for the page, which takes them one
    // at a time; a save made now would miss them. The events GTK has read already go first, then
    // the page hears of the close and gets a mark behind the last key: it finishes once the mark
    // has come through, so every key before it has been handled.
    gdk_display_sync(gtk_widget_get_display(GTK_WIDGET(w->window_)));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          static_cast<GtkMainWindow*>(data)->ask_page_to_finish();
          return G_SOURCE_REMOVE;
        },
        w, nullptr);
  }
  return TRUE;
}

void GtkMainWindow::ask_page_to_finish() {
  if (close_answered_) return;
  // Input still waiting its turn reaches the page first; the close's mark follows the last of it.
  if (input_order_.holding()) {
    finish_after_input_ = true;
    return;
  }
  shell_.emit(kCloseRequestedEvent, Json{{"inputMark", true}});
  send_mark(kInputMarkKey);
}

void GtkMainWindow::send_mark(guint key) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
  if (target == nullptr) return;
  GdkEvent* mark = gdk_event_new(GDK_KEY_PRESS);
  mark->key.window = GDK_WINDOW(g_object_ref(target));
  mark->key.send_event = TRUE;
  mark->key.time = GDK_CURRENT_TIME;
  mark->key.keyval = key;
  mark->key.state = kInputMarkModifiers;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  if (GdkDevice* keyboard = seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr) {
    gdk_event_set_device(mark, keyboard);
  }
  // Straight to the web view, which queues it behind the keys it holds.
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "key-press-event", mark, &handled);
  gdk_event_free(mark);
}

gboolean GtkMainWindow::on_key_back(GtkWidget*, GdkEventKey* event, gpointer self) {
  // A mark comes back here once the page is through with it, and with every key before it.
  if ((event->keyval != kOrderMarkKey && event->keyval != kInputMarkKey) ||
      (event->state & kInputMarkModifiers) != kInputMarkModifiers) {
    return FALSE;
  }
  auto* w = static_cast<GtkMainWindow*>(self);
  if (w->mark_timer_ != 0) g_source_remove(w->mark_timer_);
  w->mark_timer_ = 0;
  w->input_order_.mark_back(now_ms());
  w->input_moved_on();
  // On to the menu bar's handler, which gives it to the web view as a key the page left alone.
  return FALSE;
}

bool GtkMainWindow::order_input(GdkEvent* event) {
  if (close_answered_) return false;
  GtkWidget* target = gtk_get_event_widget(event);
  if (target == nullptr) return false;
  GtkWidget* view = GTK_WIDGET(view_);
  const bool in_view = target == view || gtk_widget_is_ancestor(target, view);
  InputKind kind = InputKind::Pointer;
  ButtonStep step;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
      if (target != GTK_WIDGET(window_)) return false;
      kind = InputKind::Key;
      break;
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
      if (!in_view) return false;
      kind = InputKind::Button;
      step = ButtonStep{event->type != GDK_BUTTON_RELEASE, event->button.x, event->button.y};
      break;
    case GDK_MOTION_NOTIFY:
    case GDK_SCROLL:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
      if (!in_view) return false;
      kind = InputKind::Pointer;
      break;
    default: return false;
  }
  input_order_.arrive(
      kind, InputEvent{event, false},
      [](InputEvent e) {
        return InputEvent{gdk_event_copy(e.event), true};
      },
      now_ms(), step);
  input_moved_on();
  return true;
}

void GtkMainWindow::pointer_handled(bool down, double x, double y) {
  shell_.on_main([this, down, x, y] {
    if (close_answered_) return;
    input_order_.button_back(ButtonStep{down, x, y}, now_ms());
    input_moved_on();
  });
}

void GtkMainWindow::input_moved_on() {
  // Keys waiting for a button the page never tells of go on once it is forgotten.
  const int64_t until = input_order_.keys_wait_until();
  if (button_timer_ != 0 && until < 0) {
    g_source_remove(button_timer_);
    button_timer_ = 0;
  } else if (button_timer_ == 0 && until >= 0) {
    button_timer_ = g_timeout_add(
        static_cast<guint>(std::max<int64_t>(until - now_ms(), 0) + 1),
        [](gpointer data) -> gboolean {
          auto* w = static_cast<GtkMainWindow*>(data);
          w->button_timer_ = 0;
          w->input_order_.forget_buttons_by(now_ms());
          w->input_moved_on();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (!finish_after_input_ || input_order_.holding()) return;
  finish_after_input_ = false;
  ask_page_to_finish();
}

void GtkMainWindow::drop_held_input() {
  if (mark_timer_ != 0) g_source_remove(mark_timer_);
  mark_timer_ = 0;
  if (button_timer_ != 0) g_source_remove(button_timer_);
  button_timer_ = 0;
  for (InputEvent& e : input_order_.drop()) {
    if (e.copy) gdk_event_free(e.event);
  }
}

void GtkMainWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  w->focused_ = gtk_window_is_active(w->window_);
}

void GtkMainWindow::show() {
  shell_.on_main([this] {
    if (visible_) return;
    visible_ = true;
    gtk_window_present(window_);
  });
}

void GtkMainWindow::set_focus() {
  shell_.on_main([this] {
    // Focus only: a hidden window stays hidden until the page is ready.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
  });
}

void GtkMainWindow::set_fullscreen(bool on) {
  shell_.on_main([this, on] {
    if (on) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
  });
}

void GtkMainWindow::set_theme(const std::string& theme) {
  shell_.on_main([this, theme] {
    const gboolean dark = theme == "dark" ? TRUE : theme == "light" ? FALSE : system_prefers_dark_;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  });
}

void GtkMainWindow::set_title(const std::string& title) {
  shell_.on_main([this, title] { gtk_window_set_title(window_, title.c_str()); });
}

void GtkMainWindow::start_dragging() {
  shell_.on_main([this] {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
  });
}

void GtkMainWindow::toggle_maximize() {
  shell_.on_main([this] {
    if (gtk_window_is_maximized(window_)) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  });
}

void GtkMainWindow::destroy() {
  shell_.on_main([this] {
    if (close_answered_) return;
    close_answered_ = true;
    if (close_timer_ != 0) g_source_remove(close_timer_);
    close_timer_ = 0;
    drop_held_input();
    // Through the window's own close, so its geometry is kept as before.
    gtk_window_close(window_);
  });
}

// --- the shell ------------------------------------------------------------------------

GtkShell::GtkShell(const AppConfig& config) : config_(config), main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void GtkShell::create_main_window(WebKitWebContext* context, std::filesystem::path state_file) {
  main_ = std::make_shared<GtkMainWindow>(*this, config_.window, context, std::move(state_file));
  // Every event read from the display passes the window first, which keeps its input in order.
  gdk_event_handler_set(
      [](GdkEvent* event, gpointer self) {
        const auto& main = static_cast<GtkShell*>(self)->main_;
        if (main && main->order_input(event)) return;
        gtk_main_do_event(event);
      },
      this, nullptr);
}

void GtkShell::post_main(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post_main(std::move(fn));
  }
}

void GtkShell::emit(const std::string& event, const Json& payload) {
  // The page's transport defines the receiver; before it has loaded the event
  // has no listener and is dropped, as with any listener that is not there.
  std::string script =
      "window.__FENNLOW_EVENT__&&window.__FENNLOW_EVENT__(" + dump_json(event) + "," + dump_json(payload) + ")";
  on_main([this, script = std::move(script)] {
    if (!main_ || main_->closed()) return;
    webkit_web_view_evaluate_javascript(main_->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

std::shared_ptr<MenuBar> GtkShell::menu_bar() { return main_ ? main_->menu_bar() : nullptr; }

std::shared_ptr<ShellWindow> GtkShell::window(const std::string& label) {
  if (main_ && label == main_->label()) return main_;
  return nullptr;
}

Status GtkShell::open_url(const std::string& url) { return desktop_open_uri(url); }

void GtkShell::restart() {
  on_main([this] {
    if (main_) main_->save_state();
    // The new process must find no running instance to hand over to.
    if (before_restart_) before_restart_();
    // Without the first start's project files: the page has saved its work.
    char* argv[] = {program_.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
      std::fprintf(stderr, "fennlow: could not start again\n");
    }
    gtk_main_quit();
  });
}

Status GtkShell::notify(const std::string& title, const std::string& body) {
  desktop_notify(config_.product_name, title, body);
  return ok_status();
}

Status GtkShell::reveal_path(const std::filesystem::path& path) { return desktop_reveal_path(path); }

Status GtkShell::open_path(const std::filesystem::path& path) { return desktop_open_path(path); }

}  // namespace fennlow
