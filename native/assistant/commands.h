#pragma once
// Assistant access: the control and relay states, the control API, the relay
// loop, and the commands of the Connections settings.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "assistant/control.h"
#include "assistant/control_server.h"
#include "assistant/relay.h"
#include "ipc/dispatcher.h"

namespace fennlow {

struct AssistantSetup {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path projects_dir;
  PathScope* scope = nullptr;
  std::string service_base;  // the maker's service, for the relay
  std::function<bool(const std::filesystem::path&)> remote_import_allowed;
  std::function<void(const std::filesystem::path&)> agree_replacement;  // see ControlState
};

// What runs for assistants; ending it stops the relay loop and removes control.json.
struct AssistantServices {
  std::shared_ptr<ControlState> control;
  std::shared_ptr<RelayState> relay;
  std::unique_ptr<ControlServer> server;  // none when the control API could not start
  ~AssistantServices() { stop(); }
  void stop();
};

// Builds and registers the states ("control", "relay"), starts the control
// API and the relay loop. AI access starts off.
std::shared_ptr<AssistantServices> start_assistant(CommandContext ctx, AssistantSetup setup);

void register_assistant_commands(Dispatcher& dispatcher);

}  // namespace fennlow
