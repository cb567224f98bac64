#pragma once
// The program's main shared state: created once by the setup step and shared
// by reference with every command body and background task. Each mutable part
// sits behind its own named lock; no code holds two at once.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/once_cell.h"
#include "core/jobs.h"
#include "core/path_scope.h"

namespace fennlow {

struct AppState {
  PathScope scope;
  JobRegistry jobs;
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
  std::filesystem::path projects_dir;
  // Worked out by the first caller and reused for the rest of the run.
  OnceCell<std::vector<std::string>> encoders;
  OnceCell<std::vector<std::string>> filters;

  // Project files opened from outside and not yet taken by the page.
  std::mutex pending_lock;  // "pending lock"
  std::vector<std::string> pending_open;
};

}  // namespace fennlow
