#pragma once
// The page's input in the order the user gave it.
//
// The web view hands keys to the page one at a time, each once the page has handled the one
// before, and mouse buttons through a queue of their own. On a busy page either can overtake the
// other: a click could move the focus away from the field keys were typed into before they reached
// it, or keys typed into a field just clicked could reach the page before that click; either way
// the keys ran as shortcuts. So each waits for the other kind the page may not have handled yet:
//   - a button waits while keys handed on may be unhandled. The window sends a mark behind them (a
//     key the page ignores, which the web view hands back once the page is through with it) and
//     lets the button go once the mark is back;
//   - a key waits while buttons handed on may be unhandled: the page tells the window of each
//     press and release it takes, and one it tells of settles those before it too. A button the
//     page never tells of (a scroll bar's) is forgotten after a while.
// Whatever comes meanwhile waits behind, in order.
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

namespace fennlow {

enum class InputKind {
  Key,      // a key pressed or let go
  Button,   // a mouse button pressed or let go: it may move the focus
  Pointer,  // the pointer moved, scrolled, came in or left
};

// A button as the page tells of it: pressed or let go, where in the web view.
struct ButtonStep {
  bool down = true;
  double x = 0;
  double y = 0;
};

// How long a button the page never tells of keeps keys waiting.
inline constexpr int64_t kButtonForgetMs = 1000;

template <typename Event>
class InputOrder {
 public:
  struct Hooks {
    std::function<void(Event&)> deliver;  // hands an event on to the page
    std::function<void()> send_mark;      // sends the mark behind the keys given so far
  };

  explicit InputOrder(Hooks hooks) : hooks_(std::move(hooks)) {}

  // An event from the display at `now_ms`: handed on now, or kept (through `keep`, which makes it
  // outlive this call) until its turn. `step` says which button a Button is.
  template <typename Keep>
  void arrive(InputKind kind, Event event, Keep&& keep, int64_t now_ms, ButtonStep step = {}) {
    forget_buttons(now_ms);
    if (held_.empty() && !must_wait(kind)) {
      pass(kind, event, step, now_ms);
      return;
    }
    held_.push_back({kind, keep(std::move(event)), step});
    go_on(now_ms);
  }

  // The mark is back: every key handed on before it has been handled.
  void mark_back(int64_t now_ms) {
    mark_out_ = false;
    keys_out_ = false;
    go_on(now_ms);
  }

  // The page has taken a button: it and the buttons handed on before it are settled. One it does
  // not know of (an answer late for a button already forgotten) changes nothing.
  void button_back(const ButtonStep& step, int64_t now_ms) {
    for (size_t i = 0; i < buttons_out_.size(); ++i) {
      const Out& out = buttons_out_[i];
      if (out.step.down == step.down && std::abs(out.step.x - step.x) <= 1 && std::abs(out.step.y - step.y) <= 1) {
        buttons_out_.erase(buttons_out_.begin(), buttons_out_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        break;
      }
    }
    go_on(now_ms);
  }

  // Keys wait only so long for a button: those handed on by `now_ms - kButtonForgetMs` no longer
  // count, and what waited for them goes on.
  void forget_buttons_by(int64_t now_ms) {
    forget_buttons(now_ms);
    go_on(now_ms);
  }

  // The mark did not come back in time (a page that hangs): what is kept goes on as it is.
  void give_up(int64_t now_ms) {
    mark_out_ = false;
    buttons_out_.clear();
    while (!held_.empty()) {
      Held h = std::move(held_.front());
      held_.pop_front();
      pass(h.kind, h.event, h.step, now_ms);
    }
    keys_out_ = false;
    buttons_out_.clear();
  }

  // Drops what is kept (the window is gone); the caller frees the events it gets back.
  std::deque<Event> drop() {
    std::deque<Event> dropped;
    for (auto& h : held_) dropped.push_back(std::move(h.event));
    held_.clear();
    return dropped;
  }

  bool holding() const { return !held_.empty(); }
  bool mark_out() const { return mark_out_; }
  // When a key waiting for buttons goes on anyway, if one does (else a negative number).
  int64_t keys_wait_until() const {
    if (held_.empty() || held_.front().kind != InputKind::Key || buttons_out_.empty()) return -1;
    return buttons_out_.back().at + kButtonForgetMs;
  }

 private:
  struct Held {
    InputKind kind;
    Event event;
    ButtonStep step;
  };
  struct Out {
    ButtonStep step;
    int64_t at;
  };

  bool must_wait(InputKind kind) const {
    if (kind == InputKind::Button) return keys_out_;
    if (kind == InputKind::Key) return !buttons_out_.empty();
    return false;
  }

  void pass(InputKind kind, Event& event, const ButtonStep& step, int64_t now_ms) {
    if (kind == InputKind::Key) keys_out_ = true;
    if (kind == InputKind::Button) buttons_out_.push_back({step, now_ms});
    hooks_.deliver(event);
  }

  void forget_buttons(int64_t now_ms) {
    while (!buttons_out_.empty() && buttons_out_.front().at + kButtonForgetMs <= now_ms) buttons_out_.pop_front();
  }

  // Hands on what is kept, oldest first, up to an event that must wait for the other kind.
  void go_on(int64_t now_ms) {
    while (!held_.empty()) {
      const InputKind kind = held_.front().kind;
      if (must_wait(kind)) {
        if (kind == InputKind::Button && !mark_out_) {
          mark_out_ = true;
          hooks_.send_mark();
        }
        return;
      }
      Held h = std::move(held_.front());
      held_.pop_front();
      pass(h.kind, h.event, h.step, now_ms);
    }
  }

  Hooks hooks_;
  std::deque<Held> held_;
  std::deque<Out> buttons_out_;  // buttons handed on that the page has not told of, oldest first
  bool keys_out_ = false;        // keys were handed on since the last mark came back
  bool mark_out_ = false;
};

}  // namespace fennlow
