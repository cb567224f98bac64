#pragma once
// What the program needs of the desktop shell, whichever backend runs it: the
// GTK window or the headless host used by tests and automation. Command bodies
// see only its `Host` side.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ipc/host.h"
#include "ipc/menu_bar.h"

namespace fennlow {

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual void set_focus() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  // "light", "dark", or empty to follow the system.
  virtual void set_theme(const std::string& theme) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void start_dragging() = 0;
  virtual void toggle_maximize() = 0;
  // Closes the window now, without asking the page again: the page's answer
  // to "close-requested", once it has saved what it must.
  virtual void destroy() = 0;
  // The page has taken a mouse button pressed (or let go) at x, y in the web view: keys typed
  // after it, held until then, may go (see input_order.h). Only the desktop window holds any.
  virtual void pointer_handled(bool /*down*/, double /*x*/, double /*y*/) {}
};

// Closing the window (its close button, the window manager, File > Exit, the
// session's end) first asks the page to finish with the event below, so that
// no edit is lost; the page answers with the window's destroy command. A page
// that does not answer within the wait never keeps the window open.
inline constexpr const char* kCloseRequestedEvent = "close-requested";
inline constexpr std::chrono::milliseconds kCloseAnswerWait{5000};

class Shell : public Host {
 public:
  // The window with this label, or null.
  virtual std::shared_ptr<ShellWindow> window(const std::string& label) = 0;
  // Runs `fn` on the main thread (the thread of the shell's event loop).
  virtual void post_main(std::function<void()> fn) = 0;
  // Starts the program again and ends this process.
  virtual void restart() = 0;
  // The menu bar of the window "main"; null where the shell shows none.
  virtual std::shared_ptr<MenuBar> menu_bar() { return nullptr; }

  bool main_window_focused() override {
    auto main = window("main");
    return main && main->is_focused();
  }
  void focus_main_window() override {
    if (auto main = window("main")) main->set_focus();
  }

  // What the program does with the arguments of a second launch and with
  // files dropped on a window; set at start-up, called on the main thread.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  std::function<void(const FileDrop& drop)> on_file_drop;
  // What the program does with a click on a plain or check item of the menu bar.
  std::function<void(const std::string& id)> on_menu_item;
};

}  // namespace fennlow
