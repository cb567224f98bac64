#include "assistant/relay.h"

#include <algorithm>

#include "core/atomic_write.h"
#include "core/file_io.h"
#include "net/download_client.h"
#include "net/url.h"

namespace fennlow {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr seconds kShortLimit{20};
// Sixteen calls of generous size; anything larger is not an answer of the service.
// The service is told, so that it hands out only the calls that fit.
constexpr size_t kNextBodyLimit = 8 * 1024 * 1024;
const std::string kNextLimitHeader = "x-fennlow-batch-limit: " + std::to_string(kNextBodyLimit);
constexpr int kMaxBackoff = 30;

std::string relay_url(const RelayState& state, const char* leaf) { return state.base_url + "/api/relay/" + leaf; }

std::string service_host(const RelayState& state) {
  auto parsed = net::parse_url(state.base_url);
  return parsed ? parsed->host : state.base_url;
}

struct Outcome {
  bool sent = false;  // false: no answer (no connection, time limit, refused address)
  long status = 0;
  std::string body;
};

// One request to the service; the credential, when given, goes as the bearer
// and is never logged. No redirect is followed.
Outcome relay_request(RelayState& state, const char* leaf, const char* method, std::optional<std::string> body,
                      const std::optional<std::string>& credential, seconds limit, size_t body_limit = 1024 * 1024,
                      std::shared_ptr<CancelSignal> cancel = nullptr, std::vector<std::string> headers = {}) {
  auto link = net::check_service_link(relay_url(state, leaf));
  if (!link.ok()) return {};
  auto client = net::download_client();
  if (!client.ok()) return {};
  client.value().settings.stall_time = state.stall;
  headers.push_back("accept: application/json");
  if (body) headers.push_back("content-type: application/json");
  if (credential) headers.push_back("authorization: Bearer " + *credential);
  auto request = net::send_request(link.value(), method, std::move(body), std::move(headers));
  request.follow_redirects = false;
  request.timeout = std::chrono::duration_cast<milliseconds>(limit);
  request.cancel = cancel ? std::move(cancel) : state.stop;
  auto answer = net::perform_text(client.value(), std::move(request), body_limit);
  if (!answer.ok()) return {};
  return {true, answer->status, std::move(answer->body)};
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

// Waits for the time, the wake-up signal or the stop, whichever is first.
void wait_or_wake(RelayState& state, milliseconds time) {
  std::unique_lock lock(state.wake_lock);
  state.wake_cv.wait_for(lock, time, [&] { return state.permit || state.stop->is_cancelled(); });
  state.permit = false;
}

void post_answer(RelayState& state, const std::optional<std::string>& credential, const std::string& id,
                 const Json& answer) {
  const Json body{{"answer", answer}, {"id", id}};
  (void)relay_request(state, "answer", "POST", dump_json(body), credential, kShortLimit);
}

// Has the service forget a computer the user disconnected; false when the
// service could not be reached (the loop tries again after its backoff).
bool forget_disconnected(RelayState& state) {
  std::optional<std::string> old;
  {
    std::lock_guard lock(state.lock);
    old = std::move(state.forget);
    state.forget.reset();
  }
  if (!old) return true;
  if (relay_request(state, "devices", "DELETE", std::nullopt, old, kShortLimit).sent) return true;
  std::lock_guard lock(state.lock);
  if (!state.forget) state.forget = std::move(old);
  return false;
}

}  // namespace

void load_relay_credential(RelayState& state) {
  std::optional<std::string> found;
  if (auto text = read_file(state.file, 64 * 1024); text.ok()) {
    auto parsed = parse_json(text.value());
    if (parsed && parsed->is_object()) {
      auto it = parsed->find("credential");
      if (it != parsed->end() && it->is_string() && !it->get<std::string>().empty()) found = it->get<std::string>();
    }
  }
  std::lock_guard lock(state.lock);
  state.credential = std::move(found);
}

void save_relay_credential(RelayState& state, std::optional<std::string> credential) {
  // A file that cannot be written or deleted changes nothing: the pairing
  // still holds (or ends) for this run.
  if (!credential) {
    std::error_code ec;
    fs::remove(state.file, ec);
  } else {
    (void)write_file_atomic(state.file, dump_json(Json{{"credential", *credential}}));
  }
  {
    std::lock_guard lock(state.lock);
    state.credential = std::move(credential);
  }
  wake_relay(state);
}

std::optional<std::string> relay_credential(RelayState& state) {
  std::lock_guard lock(state.lock);
  return state.credential;
}

void relay_disconnect(RelayState& state) {
  std::shared_ptr<CancelSignal> poll;
  {
    std::lock_guard lock(state.lock);
    if (state.credential) state.forget = state.credential;
    poll = std::move(state.poll);
  }
  save_relay_credential(state, std::nullopt);
  if (poll) poll->cancel();
}

void wake_relay(RelayState& state) {
  {
    std::lock_guard lock(state.wake_lock);
    state.permit = true;
  }
  state.wake_cv.notify_all();
}

Result<Json> relay_code(RelayState& state) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto credential = relay_credential(state);
    if (!credential) {
      auto registered = relay_request(state, "devices", "POST", std::nullopt, std::nullopt, kShortLimit);
      if (!registered.sent) return AppError::of(ErrorKind::Offline);
      if (!is_2xx(registered.status)) {
        return AppError::of(ErrorKind::Server,
                            service_host(state) + " could not connect this computer just now. Try again in a minute.");
      }
      auto parsed = parse_json(registered.body);
      if (!parsed || !parsed->is_object() || !parsed->contains("credential") || !(*parsed)["credential"].is_string()) {
        return AppError::of(ErrorKind::Network);
      }
      credential = (*parsed)["credential"].get<std::string>();
      save_relay_credential(state, credential);
    }
    auto code = relay_request(state, "code", "POST", std::nullopt, credential, kShortLimit);
    if (!code.sent) return AppError::of(ErrorKind::Offline);
    if (code.status == 401) {
      // A credential the service forgot: register anew.
      save_relay_credential(state, std::nullopt);
      continue;
    }
    if (!is_2xx(code.status)) {
      return AppError::of(ErrorKind::Server,
                          service_host(state) + " could not make a code just now. Try again in a minute.");
    }
    auto parsed = parse_json(code.body);
    if (!parsed) return AppError::of(ErrorKind::Network);
    return std::move(*parsed);
  }
  return AppError::of(ErrorKind::Network);
}

void relay_poll_loop(std::shared_ptr<RelayState> state, std::shared_ptr<ControlState> control, Spawn spawn) {
  int backoff = 1;
  while (!state->stop->is_cancelled()) {
    if (!forget_disconnected(*state)) {
      wait_or_wake(*state, state->unit * backoff);
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    auto credential = relay_credential(*state);
    if (!credential || !control->enabled.load()) {
      wait_or_wake(*state, state->idle_pause);
      continue;
    }
    if (state->in_flight.load() >= kMaxRelayedCalls) {
      // No more at once: the next poll waits for a call to end.
      wait_or_wake(*state, state->empty_gap);
      continue;
    }
    auto poll = std::make_shared<CancelSignal>();
    {
      std::lock_guard lock(state->lock);
      if (state->credential != credential) continue;
      state->poll = poll;
    }
    auto unhook = state->stop->on_cancel([poll] { poll->cancel(); });
    auto polled = relay_request(*state, "next", "GET", std::nullopt, credential, state->poll_limit, kNextBodyLimit,
                                poll, {kNextLimitHeader});
    unhook();
    {
      std::lock_guard lock(state->lock);
      if (state->poll == poll) state->poll.reset();
    }
    if (state->stop->is_cancelled()) return;
    // Disconnected meanwhile: whatever the poll brought is not run.
    if (poll->is_cancelled()) continue;
    if (polled.sent && polled.status == 401) {
      save_relay_credential(*state, std::nullopt);
      continue;
    }
    if (!polled.sent || !is_2xx(polled.status)) {
      if (state->on_backoff) state->on_backoff(backoff);
      wait_or_wake(*state, state->unit * backoff);
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    backoff = 1;
    size_t started = 0;
    auto parsed = parse_json(polled.body);
    // A code that replaced the one the user was shown goes to the page, unless the
    // pairing ended meanwhile.
    if (parsed && parsed->is_object() && parsed->contains("code") && (*parsed)["code"].is_object()) {
      const Json& code = (*parsed)["code"];
      if (code.contains("code") && code["code"].is_string() && relay_credential(*state) == credential &&
          state->on_code) {
        state->on_code(code);
      }
    }
    if (parsed && parsed->is_object() && parsed->contains("calls") && (*parsed)["calls"].is_array()) {
      const Json& calls = (*parsed)["calls"];
      const size_t room = kMaxRelayedCalls - std::min(kMaxRelayedCalls, state->in_flight.load());
      const size_t n = std::min(calls.size(), room);
      for (size_t i = 0; i < n; ++i) {
        const Json& call = calls[i];
        if (!call.is_object() || !call.contains("id") || !call["id"].is_string()) continue;
        // Calls for a pairing the user ended are refused.
        if (relay_credential(*state) != credential) break;
        ++started;
        ++state->in_flight;
        const std::string id = call["id"].get<std::string>();
        control_dispatch(call, *control, CallOrigin::Remote, [state, spawn, credential, id](Json answer) {
          // The answer may come on the page's thread: the post goes to a task of its own.
          spawn([state, credential, id, answer = std::move(answer)] {
            post_answer(*state, credential, id, answer);
            --state->in_flight;
          });
        });
      }
      // Calls past the free places are not run, but their callers hear why.
      std::vector<std::string> busy;
      for (size_t i = n; i < calls.size(); ++i) {
        const Json& call = calls[i];
        if (call.is_object() && call.contains("id") && call["id"].is_string())
          busy.push_back(call["id"].get<std::string>());
      }
      if (!busy.empty()) {
        spawn([state, credential, busy = std::move(busy)] {
          for (const std::string& id : busy) post_answer(*state, credential, id, control_error(kTooManyWaiting));
        });
      }
    }
    if (started == 0) {
      // Not a busy loop, whatever the service answers.
      std::unique_lock lock(state->wake_lock);
      state->wake_cv.wait_for(lock, state->empty_gap, [&] { return state->stop->is_cancelled(); });
    }
  }
}

}  // namespace fennlow
