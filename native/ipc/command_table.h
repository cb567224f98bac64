#pragma once
// The catalogue of every command the page can call, with how the dispatcher
// runs it. A command whose body is not built in this program is not registered
// and is answered as unknown.
#include <array>
#include <string_view>

namespace fennlow {

enum class CommandKind { Inline, Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
};

extern const std::array<CommandInfo, 120> kCommandTable;

// The table entry of an exact name, or null.
const CommandInfo* find_command_info(std::string_view name);

}  // namespace fennlow
