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

Json HeadlessWindow::describe() const {
  std::lock_guard lock(m_);
  return Json{{"label", "main"},         {"visible", visible_},       {"focused", focused_},
              {"fullscreen", fullscreen_}, {"maximized", maximized_}, {"theme", theme_},
              {"title", title_},         {"showCalls", show_calls_}};
}

HeadlessShell::HeadlessShell(boost::asio::io_context& main_loop)
    : main_loop_(main_loop), window_(std::make_shared<HeadlessWindow>()) {}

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

Json HeadlessShell::opened_urls() const {
  std::lock_guard lock(m_);
  return Json(opened_);
}

void HeadlessShell::add_event_stream(std::shared_ptr<net::Exchange> stream) {
  std::lock_guard lock(m_);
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
  for (auto& s : live) s->write(text);
}

void HeadlessShell::emit(const std::string& event, const Json& payload) {
  broadcast("event: " + event + "\ndata: " + dump_json(payload) + "\n\n");
}

void HeadlessShell::ping_event_streams() { broadcast(": ping\n\n"); }

}  // namespace fennlow
