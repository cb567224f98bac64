#pragma once
// The desktop backend of the shell: a GTK 3 window "main" holding a WebKitGTK
// web view that shows the embedded page. Everything GTK and WebKit is touched
// on the main thread only; calls from other threads are posted there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "shell/app_config.h"
#include "shell/gtk/menu_bar.h"
#include "shell/input_order.h"
#include "shell/shell.h"
#include "shell/window_state.h"

namespace fennlow {

class GtkShell;

// Keys sent behind the keys the web view holds, with Ctrl, Alt and Shift (which no one types). The
// page leaves them alone, so the web view hands each back once the page is through with the keys
// before it. F23 goes before a click that came after typing, which waits for it (see
// input_order.h); F24 goes on a close: the page hears {"inputMark": true} and finishes once F24
// has reached it. Two keys, so that a mark sent for a click is never taken for the close's.
inline constexpr guint kOrderMarkKey = GDK_KEY_F23;
inline constexpr guint kInputMarkKey = GDK_KEY_F24;
inline constexpr GdkModifierType kInputMarkModifiers =
    static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);
// How long a click waits for the mark before it goes anyway (a page that hangs).
inline constexpr guint kInputMarkWaitMs = 5000;

class GtkMainWindow : public ShellWindow {
 public:
  GtkMainWindow(GtkShell& shell, const WindowConfig& config, WebKitWebContext* context,
                std::filesystem::path state_file);

  std::string label() const override { return config_.label; }
  void show() override;
  bool is_visible() const override { return visible_; }
  bool is_focused() const override { return focused_; }
  void set_focus() override;
  bool is_fullscreen() const override { return fullscreen_; }
  void set_fullscreen(bool on) override;
  void set_theme(const std::string& theme) override;
  void set_title(const std::string& title) override;
  void start_dragging() override;
  void toggle_maximize() override;
  void destroy() override;
  void pointer_handled(bool down, double x, double y) override;

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::shared_ptr<GtkWindowMenuBar>& menu_bar() const { return menu_bar_; }
  // Writes the window's geometry to the state file (when the window closes).
  void save_state();
  // Whether the window has been let go (main thread): its web view is gone with it.
  bool closed() const { return close_answered_; }
  // An event read from the display (main thread): answers false when it is not input for the web
  // view, else hands it on in the order the user gave it, or keeps it until its turn.
  bool order_input(GdkEvent* event);

 private:
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  // Sends "close-requested" and, behind the keys the web view still holds, the input mark.
  void ask_page_to_finish();
  // Sends a mark (kOrderMarkKey or kInputMarkKey) straight to the web view, behind the keys it holds.
  void send_mark(guint key);
  static gboolean on_key_back(GtkWidget*, GdkEventKey* event, gpointer self);
  // After input arrived or went on: keys waiting for a button the page never tells of get a
  // timer, and a close that waited for the input asks the page now.
  void input_moved_on();
  void drop_held_input();
  void restore_state();
  void remember_geometry();

  GtkShell& shell_;
  WindowConfig config_;
  std::filesystem::path state_file_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<GtkWindowMenuBar> menu_bar_;
  // Mirrors of the window's state, readable from any thread.
  std::atomic<bool> visible_{false};
  std::atomic<bool> focused_{false};
  std::atomic<bool> fullscreen_{false};
  // Main thread only.
  bool maximized_ = false;
  // Closing: asked of the page (with the timer that bounds the wait), then let go.
  bool close_asked_ = false;
  bool close_answered_ = false;
  guint close_timer_ = 0;
  // Input events waiting their turn: copies, freed once handed on.
  struct InputEvent {
    GdkEvent* event = nullptr;
    bool copy = false;
  };
  InputOrder<InputEvent> input_order_;
  guint mark_timer_ = 0;
  guint button_timer_ = 0;
  bool finish_after_input_ = false;
  int restored_width_ = 0;
  int restored_height_ = 0;
  std::optional<int> x_, y_;
  gboolean system_prefers_dark_ = FALSE;
};

class GtkShell : public Shell {
 public:
  explicit GtkShell(const AppConfig& config);
  ~GtkShell() override;

  // Creates the window "main" (hidden) with its web view in `context`.
  void create_main_window(WebKitWebContext* context, std::filesystem::path state_file);
  std::shared_ptr<GtkMainWindow> main_window() const { return main_; }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `fn` now on the main thread, else posts it there.
  void on_main(std::function<void()> fn);
  // Called before the process is replaced or ends (see restart).
  void set_before_restart(std::function<void()> fn) { before_restart_ = std::move(fn); }
  const std::string& app_product_name() const { return config_.product_name; }
  const std::string& app_version() const { return config_.version; }
  // The program's own path as it was started, for the restarted process.
  void set_program(std::string program) { program_ = std::move(program); }

  void emit(const std::string& event, const Json& payload) override;
  std::shared_ptr<ShellWindow> window(const std::string& label) override;
  void post_main(std::function<void()> fn) override;
  Status open_url(const std::string& url) override;
  void restart() override;
  std::shared_ptr<MenuBar> menu_bar() override;
  Status notify(const std::string& title, const std::string& body) override;
  Status reveal_path(const std::filesystem::path& path) override;
  Status open_path(const std::filesystem::path& path) override;
  Result<DialogOutcome> run_file_dialog(const FileDialogRequest& request) override;

 private:
  const AppConfig& config_;
  std::thread::id main_thread_;
  std::shared_ptr<GtkMainWindow> main_;
  std::function<void()> before_restart_;
  std::string program_ = "fennlow";
};

}  // namespace fennlow
