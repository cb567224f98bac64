#pragma once
// Assistant calls, whoever carries them (the local control API, the relay):
// each is checked here, handed to the page as "control-call" and answered by
// the page's `control_reply`, by a time-out, or by AI access being turned off.
// Nothing here waits: a call's answer arrives through its callback.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/json.h"
#include "core/path_scope.h"

namespace fennlow {

inline constexpr const char* kAiAccessOff = "Turn on Settings > Connections > Let AI assistants use Fennlow.";
inline constexpr const char* kNoMethod = "Say which method to call.";
inline constexpr const char* kWindowNotReady = "Fennlow's window is not ready yet.";
inline constexpr const char* kNoAnswerInTime = "Fennlow did not answer in time.";
inline constexpr const char* kTurnedOff = "AI access was turned off in Fennlow.";
inline constexpr const char* kTooManyWaiting = "Fennlow is busy with other assistant calls. Try again in a moment.";
// Calls that may wait on the page at once; more would only pile up work the page cannot keep up with.
inline constexpr size_t kMaxWaitingCalls = 16;
inline constexpr std::chrono::seconds kCallTimeout{120};

enum class CallOrigin { Local, Remote };

using AnswerFn = std::function<void(Json)>;

struct ControlState : std::enable_shared_from_this<ControlState> {
  explicit ControlState(boost::asio::io_context& io) : io(io) {}

  boost::asio::io_context& io;  // the call time-outs' timers

  std::mutex lock;  // "control lock": the token and the waiting calls
  std::string token;
  struct Waiting;
  std::unordered_map<std::string, std::shared_ptr<Waiting>> waiting;

  std::atomic<bool> enabled{false};
  // How long a call waits for the page (tests shorten it).
  std::chrono::milliseconds call_timeout{kCallTimeout};

  // Set once at start-up, before any call.
  // Hands {id, method, params} to the page; false when no page listens.
  std::function<bool(const Json& payload)> deliver;
  // Wakes the relay loop so that it starts or stops polling at once.
  std::function<void()> wake_relay;
  // The grants and the folder that calls touching files need.
  PathScope* scope = nullptr;
  std::filesystem::path projects_dir;
  // The program's own folders (data, cache): an export never writes there,
  // so a call naming one is refused before it reaches the page.
  std::vector<std::filesystem::path> own_folders;
  // Whether a relayed call may import this (canonical) file: only files of
  // the library's sources and the user's media folders.
  std::function<bool(const std::filesystem::path&)> remote_import_allowed;
  // Records that the caller agreed to replace the file now at this (granted)
  // path, so that the export takes its place once it is whole, as the export
  // sheet's Replace does.
  std::function<void(const std::filesystem::path&)> agree_replacement;
};

// The refusal {"error", "ok": false}.
Json control_error(const std::string& text);

// Checks and forwards one call; `done` runs exactly once with the answer, at
// once for a refusal, later for the page's answer.
void control_dispatch(const Json& request, ControlState& state, CallOrigin origin, AnswerFn done);

// The page's answer for a waiting call; an id that no longer waits is ignored.
void control_reply(ControlState& state, const std::string& id, Json answer);

// Turns AI access on or off; off answers every waiting call at once.
void control_set_enabled(ControlState& state, bool on);

size_t control_waiting_calls(ControlState& state);

}  // namespace fennlow
