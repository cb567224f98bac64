#pragma once
// Project texts and calls shared by the tests of the project commands.
#include <string>

#include "base/json.h"
#include "tests/harness.h"

namespace fennlow::test {

// A project text of the page's form, with `extra` members added at the end.
inline std::string project_text(const std::string& id, const std::string& name = "Trip",
                                const std::string& extra = "") {
  return R"({"version":2,"id":")" + id + R"(","name":")" + name +
         R"(","modified":"2026-01-02T03:04:05.000Z","settings":{"fps":30},"assets":[],"tracks":[])" + extra + "}";
}

// Saves through the command, after granting the target as a save dialog would.
inline Reply save(Harness& h, const std::filesystem::path& target, const std::string& text) {
  (void)h.state->scope.allow_write_path(target);
  return h.call("save_project", Json{{"path", target.string()}, {"json", text}});
}

inline std::string error_code(const Reply& r) {
  return r.kind == Reply::Kind::Error ? app_error_code(r.error.kind) : "";
}

}  // namespace fennlow::test
