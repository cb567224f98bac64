#pragma once
// The shell without a window: the main thread runs an event loop of its own,
// the window "main" is a record of what the page asked of it, events go to
// the page's server-sent event streams, and what would reach the desktop
// (links, notifications) is recorded for tests.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "net/http_server.h"
#include "shell/headless/menu_bar.h"
#include "shell/shell.h"

namespace fennlow {

class HeadlessWindow : public ShellWindow {
 public:
  std::string label() const override { return "main"; }
  void show() override;
  bool is_visible() const override;
  bool is_focused() const override;
  void set_focus() override;
  bool is_fullscreen() const override;
  void set_fullscreen(bool on) override;
  void set_theme(const std::string& theme) override;
  void set_title(const std::string& title) override;
  void start_dragging() override {}
  void toggle_maximize() override;
  void destroy() override;

  void set_focused(bool focused);
  Json describe() const;
  // What the shell does when the window goes (set once, before any call).
  std::function<void()> on_destroy;

 private:
  mutable std::mutex m_;
  bool visible_ = false;
  bool focused_ = true;
  bool fullscreen_ = false;
  bool maximized_ = false;
  int show_calls_ = 0;
  std::string theme_;
  std::string title_ = "Fennlow";
};

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(boost::asio::io_context& main_loop);

  void emit(const std::string& event, const Json& payload) override;
  // While a page holds its event stream open.
  bool page_listening() override;
  std::shared_ptr<ShellWindow> window(const std::string& label) override;
  void post_main(std::function<void()> fn) override;
  Status open_url(const std::string& url) override;
  void restart() override;
  std::shared_ptr<MenuBar> menu_bar() override { return menu_bar_; }
  Status notify(const std::string& title, const std::string& body) override;
  Status reveal_path(const std::filesystem::path& path) override;
  Status open_path(const std::filesystem::path& path) override;
  // Answers from the queue that tests fill; an empty queue answers "cancelled".
  Result<DialogOutcome> run_file_dialog(const FileDialogRequest& request) override;

  std::shared_ptr<HeadlessWindow> main_window() const { return window_; }
  // A close of the window as the desktop's (its button, File > Exit): the page
  // is asked to finish, then the main loop ends, as the program does when its
  // window has closed. Main thread only.
  void request_close();
  const std::shared_ptr<HeadlessMenuBar>& headless_menu_bar() const { return menu_bar_; }
  void add_event_stream(std::shared_ptr<net::Exchange> stream);
  // Keeps idle event streams open through proxies and tells us of dead ones.
  void ping_event_streams();
  // What reached the desktop: links, restarts, reveals and opened paths.
  Json opened_urls() const;
  Json notifications() const;
  // The names of the commands the page called, oldest first (the last 1000).
  void record_call(const std::string& command);
  Json calls() const;
  // Dialog answers for the next dialogs: null for a cancel, else a list of paths.
  void queue_dialog_answers(const Json& answers);
  // Every dialog shown so far, as {kind, title, filters, startFolder, fileName,
  // confirmOverwrite}.
  Json dialogs_shown() const;

 private:
  void broadcast(const std::string& text);
  void close_now();

  boost::asio::io_context& main_loop_;
  // Main thread only.
  boost::asio::steady_timer close_timer_;
  bool close_asked_ = false;
  bool closed_ = false;
  std::shared_ptr<HeadlessWindow> window_;
  std::shared_ptr<HeadlessMenuBar> menu_bar_ = std::make_shared<HeadlessMenuBar>();
  mutable std::mutex m_;
  std::vector<std::weak_ptr<net::Exchange>> streams_;
  std::vector<std::string> opened_;
  Json notifications_ = Json::array();
  std::deque<Json> dialog_answers_;
  std::deque<std::string> calls_;
  Json dialogs_shown_ = Json::array();
};

}  // namespace fennlow
