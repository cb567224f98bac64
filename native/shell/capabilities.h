#pragma once
// Which of the shell's own commands ("plugin:PLUGIN|COMMAND") the page may
// call, from which window, and within which limits. The program's own commands
// are not subject to this table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace fennlow {

inline constexpr std::string_view kPluginPrefix = "plugin:";

struct Grant {
  bool local = true;                         // requests from the page's own origin
  std::vector<std::string> window_patterns;  // glob patterns over the window label
  std::vector<std::string> webview_patterns;
  std::optional<int> scope;
};

struct Scope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct CapabilityTable {
  std::vector<std::pair<std::string, std::vector<Grant>>> allowed;
  std::vector<std::pair<std::string, std::vector<Grant>>> denied;
  std::vector<std::pair<int, Scope>> scopes;
};

const CapabilityTable& capability_table();

// Whole-text glob match where "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

struct CapabilityDecision {
  bool allowed = false;
  const Scope* scope = nullptr;
};

// Decides a call of a shell command. `command` is the full name ("plugin:window|set_theme").
CapabilityDecision check_capability(std::string_view command, bool local_origin, std::string_view window_label,
                                    std::string_view webview_label = {});
// "Command {command} not allowed by ACL"
std::string not_allowed_by_acl_text(std::string_view command);
// The link check of the opener: allowed by a pattern of the scope and denied by none.
bool url_allowed_by_scope(const Scope& scope, std::string_view url);
// "Not allowed to open url {url}"
std::string url_not_allowed_text(std::string_view url);

}  // namespace fennlow
