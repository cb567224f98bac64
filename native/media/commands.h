#pragma once
// The media engine's page commands.
#include <optional>
#include <string>

#include "ipc/dispatcher.h"

namespace fennlow {

// The media server's base URL, or none when it did not start.
struct MediaServerBase {
  std::optional<std::string> url;
};

void register_media_commands(Dispatcher& dispatcher);

}  // namespace fennlow
