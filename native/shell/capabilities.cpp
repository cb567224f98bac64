/*
 * Decides whether a shell command may run for a given origin, window and webview, and whether a
 * URL fits a scope. check_capability walks a table built once: a matching denial ends the search,
 * then the first matching grant allows the call and hands back its scope, which
 * url_allowed_by_scope can apply to a URL. A command without a matching grant is refused.
 */
#include "shell/capabilities.h"

namespace fennlow {

const CapabilityTable& capability_table() {
  static const CapabilityTable table = [] {
    CapabilityTable t;
    const Grant main_window{true, {"main"}, {}, std::nullopt};
    Grant links = main_window;
    // This id must equal the one pushed into t.scopes below, or the decision carries no scope.
    links.scope = 1;
    for (const char* name : {
             "plugin:app|version",
             "plugin:event|listen",
             "plugin:event|unlisten",
             "plugin:event|emit",
             "plugin:event|emit_to",
             "plugin:process|restart",
             "plugin:updater|check",
             "plugin:updater|download",
             "plugin:updater|install",
             "plugin:updater|download_and_install",
             "plugin:window|is_fullscreen",
             "plugin:window|set_fullscreen",
             "plugin:window|set_theme",
             "plugin:window|set_title",
             "plugin:window|start_dragging",
             "plugin:window|toggle_maximize",
             "plugin:window|pointer_handled",
             // The page's answer to "close-requested"; closing without asking stays refused.
             "plugin:window|destroy",
         }) {
      t.allowed.push_back({name, {main_window}});
    }
    t.allowed.push_back({"plugin:opener|open_url", {links}});
    t.scopes.push_back({1, Scope{{Json{{"url", "https://*"}}}, {}}});
    return t;
  }();
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Let the last star take one more character and retry. With "a*bc" on "abbc", the star first
      // takes nothing, "b" matches, then "c" fails against the second "b"; the star takes the
      // first "b" and the rest matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& g, bool local_origin, std::string_view window_label, std::string_view webview_label) {
  // Origin must agree exactly; after that, one window or webview pattern is enough, and a grant
  // with no patterns matches nothing.
  if (g.local != local_origin) return false;
  for (const auto& w : g.window_patterns) {
    if (glob_match(w, window_label)) return true;
  }
  for (const auto& w : g.webview_patterns) {
    if (glob_match(w, webview_label)) return true;
  }
  return false;
}

}  // namespace

CapabilityDecision check_capability(std::string_view command, bool local_origin, std::string_view window_label,
                                    std::string_view webview_label) {
  const CapabilityTable& t = capability_table();
  // Denials are read first, so they win over any grant for the same command.
  for (const auto& [name, grants] : t.denied) {
    if (name != command) continue;
    for (const auto& g : grants) {
      if (grant_matches(g, local_origin, window_label, webview_label)) return {};
    }
  }
  for (const auto& [name, grants] : t.allowed) {
    if (name != command) continue;
    for (const auto& g : grants) {
      if (!grant_matches(g, local_origin, window_label, webview_label)) continue;
      CapabilityDecision d{true, nullptr};
      if (g.scope) {
        for (const auto& [id, scope] : t.scopes) {
          // Points into the static table, so it stays valid after the return. It remains null for
          // a grant without a scope.
          if (id == *g.scope) d.scope = &scope;
        }
      }
      return d;
    }
  }
  return {};
}

std::string not_allowed_by_acl_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

bool url_allowed_by_scope(const Scope& scope, std::string_view url) {
  auto matches = [&](const std::vector<Json>& list) {
    for (const auto& entry : list) {
      // contains is tested before the lookup, so an entry without a text "url" simply matches
      // nothing.
      if (entry.contains("url") && entry["url"].is_string() && glob_match(entry["url"].get<std::string>(), url)) {
        return true;
      }
    }
    return false;
  };
  // An empty allow list refuses every URL.
  return matches(scope.allow) && !matches(scope.deny);
}

std::string url_not_allowed_text(std::string_view url) { return "Not allowed to open url " + std::string(url); }

}  // namespace fennlow
