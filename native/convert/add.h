#pragma once
// The only way into the conversion queue: every job of a call is checked in
// full (id, output type, size, working files, ffconcat lists, steps), given
// its output folder and a free name, and appended; the queue starts once the
// whole call passed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "convert/job_records.h"
#include "convert/queue.h"

namespace fennlow {

struct AppState;

// The canonical folder of a path the page names, which must be an existing
// folder outside the program's own data and cache folders; path_not_allowed otherwise.
Result<std::filesystem::path> check_output_folder(const AppState& state, std::string_view text);

// An ffconcat list's text checked line by line and written again with every
// name quoted: a job file name stays as it is, any other name must pass the
// scope check and is appended to `inputs` in its checked form.
// `check_read` is the scope's read check.
using ReadCheck = std::function<Result<std::filesystem::path>(std::string_view)>;
Result<std::string> check_ffconcat_list(std::string_view text, const ReadCheck& check_read,
                                        std::vector<std::filesystem::path>& inputs);

// The checks of one job that need no queue: id, type, size, working files,
// lists and steps. Fills the plan's steps, fallback, files and sorted inputs.
// `length_of` tells how long a user's file lasts (none: every length unknown).
using LengthOf = std::function<std::optional<double>(const std::filesystem::path&)>;
Status check_job_content(const ConvertJobIn& job, const ReadCheck& check_read, ConvertPlan& plan,
                         const LengthOf& length_of = {});

// Checks and queues the jobs in order; answers their snapshots as appended.
// A refusal ends the call: jobs appended before it stay queued, unstarted.
Result<Json> convert_add(AppState& state, ConvertQueue& queue, const std::vector<ConvertJobIn>& jobs);

}  // namespace fennlow
