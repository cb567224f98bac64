#pragma once
// The files shipped for assistant programs, in "resources/mcp/" beside the
// program: the MCP server script and the desktop assistant's bundle.
#include <filesystem>
#include <optional>
#include <string>

namespace fennlow {

inline constexpr const char* kMcpScript = "fennlow-mcp.mjs";
inline constexpr const char* kMcpBundle = "fennlow.mcpb";

// The folder holding "mcp/"; none means "resources" beside the executable.
// The headless host sets it from FENNLOW_RESOURCE_DIR.
void set_resource_folder(std::optional<std::filesystem::path> folder);

// The path of "resources/mcp/" + name when a file is there; none otherwise.
std::optional<std::filesystem::path> mcp_resource_path(const std::string& name);

}  // namespace fennlow
