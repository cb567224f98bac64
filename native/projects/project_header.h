#pragma once
// The little of a project text that the native side reads: the project's id,
// name, modification time and Drive flag. The rest belongs to the page.
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/project_id.h"

namespace fennlow {

struct ProjectHeader {
  std::string id;
  std::string name;      // at most 120 characters; "Untitled" when absent
  std::string modified;  // as stored; empty when absent
  bool cloud = false;
};

// Checks the whole text (strict JSON, an object with a valid "id", a
// "version" written as a non-negative integer and a "tracks" array) and reads
// the header; bad_project otherwise.
Result<ProjectHeader> check_project_json(std::string_view text);

}  // namespace fennlow
