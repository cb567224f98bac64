#pragma once
// The little of a project text that the native side reads: the project's id,
// name, modification time and Drive flag. The rest belongs to the page.
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow {

struct ProjectHeader {
  std::string id;
  std::string name;      // at most 120 characters; "Untitled" when absent
  std::string modified;  // as stored; empty when absent
  bool cloud = false;
};

// 1 to 64 characters, each an ASCII letter, digit, "-" or "_"; else bad_project.
// The id names files and folders, so nothing else may pass.
Status check_project_id(std::string_view id);

// Checks the whole text (strict JSON, an object with a valid "id", a
// "version" written as a non-negative integer and a "tracks" array) and reads
// the header; bad_project otherwise.
Result<ProjectHeader> check_project_json(std::string_view text);

}  // namespace fennlow
