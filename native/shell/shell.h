#pragma once
// What the program needs of the desktop shell, whichever backend runs it: the
// GTK window or the headless host used by tests and automation.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "shell/dialogs.h"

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
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Delivers a named event to every listener of the page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The window with this label, or null.
  virtual std::shared_ptr<ShellWindow> window(const std::string& label) = 0;
  // Runs `fn` on the main thread (the thread of the shell's event loop).
  virtual void post_main(std::function<void()> fn) = 0;
  // Opens a web link in the system's browser.
  virtual Status open_url(const std::string& url) = 0;
  // Starts the program again and ends this process.
  virtual void restart() = 0;

  // Shows a system notification; where no notification service runs, nothing
  // is shown and nothing fails.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // Shows a file selected in its folder (falling back to opening the folder).
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
  // Opens a folder, or a file with its default program.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Shows a native file dialog and waits until the user closes it. Called on
  // the blocking pool, never on the main thread.
  virtual Result<DialogOutcome> run_file_dialog(const FileDialogRequest& request) = 0;
};

}  // namespace fennlow
