#pragma once
// What command bodies need of whatever shows the page, whichever backend that
// is: events to the page, system notifications, the window's focus, the file
// manager, the browser and native file dialogs. The shell implements it.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "ipc/dialogs.h"

namespace fennlow {

// Files dropped on a window.
struct FileDrop {
  std::vector<std::filesystem::path> paths;
  double x = 0;  // physical pixels, as the window reports them
  double y = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Delivers a named event to every listener of the page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Whether a page listens for events now (an event sent while none does is lost).
  virtual bool page_listening() { return true; }
  // Shows a system notification; where no notification service runs, nothing
  // is shown and nothing fails.
  virtual Status notify(const std::string& title, const std::string& body) = 0;
  // Whether the window "main" exists and has the focus (the user is looking at the program).
  virtual bool main_window_focused() = 0;
  // Brings the window "main" to the front, when there is one.
  virtual void focus_main_window() = 0;
  // Shows a file selected in its folder (falling back to opening the folder).
  virtual Status reveal_path(const std::filesystem::path& path) = 0;
  // Opens a folder, or a file with its default program.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  // Opens a web address in the user's default browser, reporting whether it could.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a native file dialog and waits until the user closes it. Called on
  // the blocking pool, never on the main thread.
  virtual Result<DialogOutcome> run_file_dialog(const FileDialogRequest& request) = 0;
};

}  // namespace fennlow
