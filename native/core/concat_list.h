#pragma once
// ffconcat lists that a job hands over: read as ffmpeg's list reader reads
// them and written again with only what was checked, so that ffmpeg's concat
// reader opens no file the scope did not grant.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace fennlow {

// A scheme before a ":" ("http:", "pipe:"); a drive letter is none.
bool has_url_scheme(std::string_view text);

// The scope's read check of a name the list gives.
using ListReadCheck = std::function<Result<std::filesystem::path>(std::string_view)>;

// The list's text checked line by line and written again with every name
// quoted: "ffconcat version 1.0" first, "file" lines, and "duration",
// "inpoint" and "outpoint" with a finite number. A name for which `own_name`
// answers true (the job's own files) stays as it is; any other must pass
// `check_read`, be a regular file and not a list itself, and is appended to
// `inputs` in its checked form. Anything else is answered with `refusal`
// (a refusal of `check_read` as it is).
Result<std::string> check_concat_list(std::string_view text, const ListReadCheck& check_read,
                                      std::vector<std::filesystem::path>& inputs,
                                      const std::function<bool(std::string_view)>& own_name, const AppError& refusal);

}  // namespace fennlow
