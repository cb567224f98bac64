#pragma once
// The relay: assistants on the web reach this computer through the maker's
// service. The computer registers once for a device credential (kept in
// "relay.json"), the user pairs an assistant with a short code, and a loop
// long-polls the service for calls, runs each as a remote control call and
// posts its answer back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "assistant/control.h"
#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

// At most this many relayed calls run at once; a poll's calls past the free
// places are answered that Fennlow is busy.
inline constexpr size_t kMaxRelayedCalls = 16;

struct RelayState {
  std::filesystem::path file;  // relay.json
  std::string base_url;        // the maker's service, without a trailing "/"

  std::mutex lock;  // "relay lock"
  std::optional<std::string> credential;
  // A credential the user disconnected, for the loop to have the service forget.
  std::optional<std::string> forget;
  // Ends the poll in flight (under "relay lock").
  std::shared_ptr<CancelSignal> poll;

  // The wake-up signal: one stored permit.
  std::mutex wake_lock;  // "relay wake lock"
  std::condition_variable wake_cv;
  bool permit = false;

  // Relayed calls not yet answered, across polls.
  std::atomic<size_t> in_flight{0};

  // Ends the loop and its request in flight.
  std::shared_ptr<CancelSignal> stop = std::make_shared<CancelSignal>();

  // The loop's waits: the backoff unit (1 s), the idle pause (30 s) and the
  // least time between two polls that brought nothing (1 s). Tests shorten them.
  std::chrono::milliseconds unit{1000};
  std::chrono::milliseconds idle_pause{30'000};
  std::chrono::milliseconds empty_gap{1000};
  // The poll's own limit (40 s) and the stall limit of every relay request,
  // above it (60 s), so that a quiet poll ends by its limit. Tests shorten them.
  std::chrono::seconds poll_limit{40};
  std::chrono::seconds stall{60};
  // Told each backoff it waits, in units (for tests).
  std::function<void(int)> on_backoff;
  // Handed a pairing code the service made in place of one it withdrew (after
  // wrong guesses), as a poll brought it: {"code", "expiresIn"}, for the page.
  std::function<void(const Json&)> on_code;
};

// Reads relay.json: no credential when it is missing, unreadable or empty.
void load_relay_credential(RelayState& state);
// Stores (and writes) or clears (and deletes) the credential, then wakes the loop.
void save_relay_credential(RelayState& state, std::optional<std::string> credential);
std::optional<std::string> relay_credential(RelayState& state);
// Ends the pairing at once: clears the credential, cuts the poll in flight
// (what it brings is not run) and has the loop ask the service to forget the
// computer, so that its assistants are refused from then on.
void relay_disconnect(RelayState& state);
void wake_relay(RelayState& state);

// Registers when needed and asks the service for a pairing code.
Result<Json> relay_code(RelayState& state);

// Runs a task of its own (the program's blocking pool).
using Spawn = std::function<void(std::function<void()>)>;

// The poll loop, for the life of the process or until `state.stop`.
void relay_poll_loop(std::shared_ptr<RelayState> state, std::shared_ptr<ControlState> control, Spawn spawn);

}  // namespace fennlow
