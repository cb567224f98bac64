/*
 * Stands in for a desktop: a window that is only a set of flags, and a shell that records what it
 * is asked to do and answers file dialogs from a queue. Events go out as server-sent event text to
 * whichever streams are open. The shell's m_ guards its records, queued answers and streams.
 * Closing ends on the main loop: a request starts a timer and emits an event, and either the timer
 * running out or the window's destruction stops the loop.
 */
#include "shell/headless/headless_shell.h"

#include <boost/asio/post.hpp>

namespace fennlow {

void HeadlessWindow::show() {
  std::lock_guard lock(m_);
  visible_ = true;
  ++show_calls_;
}
bool HeadlessWindow::is_visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
bool HeadlessWindow::is_focused() const {
  std::lock_guard lock(m_);
  return focused_;
}
void HeadlessWindow::set_focus() { set_focused(true); }
void HeadlessWindow::set_focused(bool focused) {
  std::lock_guard lock(m_);
  focused_ = focused;
}
bool HeadlessWindow::is_fullscreen() const {
  std::lock_guard lock(m_);
  return fullscreen_;
}
void HeadlessWindow::set_fullscreen(bool on) {
  std::lock_guard lock(m_);
  fullscreen_ = on;
}
void HeadlessWindow::set_theme(const std::string& theme) {
  std::lock_guard lock(m_);
  theme_ = theme;
}
void HeadlessWindow::set_title(const std::string& title) {
  std::lock_guard lock(m_);
  title_ = title;
}
void HeadlessWindow::toggle_maximize() {
  std::lock_guard lock(m_);
  maximized_ = !maximized_;
}

// The lock is released before the callback runs, so on_destroy may ask the window about itself
// without waiting on m_. The callback must be set by then; the shell's constructor does that.
void HeadlessWindow::destroy() {
  {
    std::lock_guard lock(m_);
    visible_ = false;
  }
  on_destroy();
}

Json HeadlessWindow::describe() const {
  std::lock_guard lock(m_);
  return Json{{"label", "main"},         {"visible", visible_}, {"focused", focused_}, {"fullscreen", fullscreen_},
              {"maximized", maximized_}, {"theme", theme_},     {"title", title_},     {"showCalls", show_calls_}};
}

HeadlessShell::HeadlessShell(boost::asio::io_context& main_loop)
    : main_loop_(main_loop), close_timer_(main_loop), window_(std::make_shared<HeadlessWindow>()) {
  // Posted, not called directly: destroy may come from another thread, while the close flags and
  // the timer have no lock and belong to the main loop.
  window_->on_destroy = [this] { post_main([this] { close_now(); }); };
}

void HeadlessShell::request_close() {
  // A second close while the page finishes changes nothing; the wait holds.
  if (close_asked_ || closed_) return;
  close_asked_ = true;
  close_timer_.expires_after(kCloseAnswerWait);
  close_timer_.async_wait([this](const boost::system::error_code& ec) {
    // close_now cancels the timer, and a cancelled wait still calls back, with an error; only a
    // wait that ran out closes.
    if (!ec) close_now();
  });
  emit(kCloseRequestedEvent, nullptr);
}

void HeadlessShell::close_now() {
  if (closed_) return;
  closed_ = true;
  close_timer_.cancel();
  main_loop_.stop();
}

std::shared_ptr<ShellWindow> HeadlessShell::window(const std::string& label) {
  return label == "main" ? window_ : nullptr;
}

void HeadlessShell::post_main(std::function<void()> fn) { boost::asio::post(main_loop_, std::move(fn)); }

Status HeadlessShell::open_url(const std::string& url) {
  std::lock_guard lock(m_);
  opened_.push_back(url);
  return ok_status();
}

void HeadlessShell::restart() {
  // Nothing to restart without a desktop; tests only see that it was asked.
  std::lock_guard lock(m_);
  opened_.push_back("restart:");
}

Status HeadlessShell::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(m_);
  notifications_.push_back(Json{{"title", title}, {"body", body}});
  return ok_status();
}

Status HeadlessShell::reveal_path(const std::filesystem::path& path) {
  std::lock_guard lock(m_);
  opened_.push_back("reveal:" + path_text(path));
  return ok_status();
}

Status HeadlessShell::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(m_);
  opened_.push_back("open:" + path_text(path));
  return ok_status();
}

Result<DialogOutcome> HeadlessShell::run_file_dialog(const FileDialogRequest& request) {
  Json filters = Json::array();
  for (const auto& f : request.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  // Options that were not given are recorded as null, so the keys are the same for every dialog.
  Json shown{{"kind", dialog_kind_name(request.kind)},
             {"title", request.title ? Json(*request.title) : Json()},
             {"filters", filters},
             {"startFolder", request.start_folder ? Json(path_text(*request.start_folder)) : Json()},
             {"fileName", request.file_name ? Json(*request.file_name) : Json()},
             {"confirmOverwrite", request.confirm_overwrite}};
  std::lock_guard lock(m_);
  dialogs_shown_.push_back(std::move(shown));
  if (dialog_answers_.empty()) return DialogOutcome{};
  Json answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  if (!answer.is_array()) return DialogOutcome{};
  std::vector<std::filesystem::path> paths;
  for (const auto& p : answer) {
    if (p.is_string()) paths.emplace_back(p.get<std::string>());
  }
  return DialogOutcome{std::move(paths)};
}

void HeadlessShell::queue_dialog_answers(const Json& answers) {
  std::lock_guard lock(m_);
  if (!answers.is_array()) return;
  // One entry per dialog, in order: [["/tmp/a.mp4"], null] gives the first dialog that path and
  // the second an empty outcome, as does a dialog with nothing queued.
  for (const auto& a : answers) dialog_answers_.push_back(a);
}

Json HeadlessShell::dialogs_shown() const {
  std::lock_guard lock(m_);
  return dialogs_shown_;
}

void HeadlessShell::record_call(const std::string& command) {
  std::lock_guard lock(m_);
  calls_.push_back(command);
  // Keeps the newest 1000: the 1001st call pushes out the first.
  if (calls_.size() > 1000) calls_.pop_front();
}

Json HeadlessShell::calls() const {
  std::lock_guard lock(m_);
  return Json(std::vector<std::string>(calls_.begin(), calls_.end()));
}

Json HeadlessShell::notifications() const {
  std::lock_guard lock(m_);
  return notifications_;
}

Json HeadlessShell::opened_urls() const {
  std::lock_guard lock(m_);
  return Json(opened_);
}

void HeadlessShell::add_event_stream(std::shared_ptr<net::Exchange> stream) {
  std::lock_guard lock(m_);
  // Held weakly, so this list does not keep a finished connection alive; broadcast drops the dead
  // ones.
  streams_.push_back(stream);
}

void HeadlessShell::broadcast(const std::string& text) {
  std::vector<std::shared_ptr<net::Exchange>> live;
  {
    std::lock_guard lock(m_);
    std::vector<std::weak_ptr<net::Exchange>> keep;
    for (auto& w : streams_) {
      if (auto s = w.lock(); s && !s->closed()) {
        live.push_back(s);
        keep.push_back(w);
      }
    }
    streams_.swap(keep);
  }
  // Written after the lock is released, so a slow stream does not hold up the rest of the shell;
  // the shared pointers in `live` keep the streams alive meanwhile.
  for (auto& s : live) s->write(text);
}

void HeadlessShell::emit(const std::string& event, const Json& payload) {
  // The blank line ends a server-sent event, and the JSON must stay on one line to fit the single
  // data field.
  broadcast("event: " + event + "\ndata: " + dump_json(payload) + "\n\n");
}

bool HeadlessShell::page_listening() {
  std::lock_guard lock(m_);
  for (auto& w : streams_) {
    if (auto s = w.lock(); s && !s->closed()) return true;
  }
  return false;
}

// A line that starts with a colon is a comment in an event stream, so listeners ignore it; sending
// one also clears closed streams from the list.
void HeadlessShell::ping_event_streams() { broadcast(": ping\n\n"); }

}  // namespace fennlow
