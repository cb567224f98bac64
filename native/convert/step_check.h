#pragma once
// What keeps a page-supplied conversion inside the user's files and the job's
// own folder: every step is walked against the allowed options, formats and
// filters before the job is queued. A step reads only files the scope allows
// (by "-i"), writes only the job's output ("{out}") and job files, and its
// graphs use only the filters and options of the converter's table.
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "convert/filter_table.h"
#include "convert/job_records.h"
#include "core/concat_list.h"

namespace fennlow {

// invalid "Fennlow refused this conversion (<reason>)."
AppError convert_refused(std::string_view reason);

// What the check needs besides the steps.
struct StepContext {
  std::set<std::string, std::less<>> file_names;  // every FileIn name of the job
  std::set<std::string, std::less<>> list_files;  // those that carry text (ffconcat lists)
  // The scope's read check; its refusal is answered as it is.
  std::function<Result<std::filesystem::path>(std::string_view)> check_read;
  const ConvertFilterTable* table = nullptr;  // the embedded one when null
  // The job's output: a folder of numbered pictures, or one file of this type.
  bool sequence = false;
  std::string extension;
  // How long a user's file lasts as read here; none when it has no length or
  // cannot be read. A generated source runs no longer than the job's longest
  // file (never the length the page gives); asked only of a step that has one.
  std::function<std::optional<double>(const std::filesystem::path&)> length_of;
};

// How long a generated source may run when none of the job's files has a
// length; and how many frames a second a frame count may stand for.
inline constexpr double kGeneratedSourceCeiling = 3600;
inline constexpr double kMostFramesPerSecond = 120;

// Checks a list of steps (the job's steps or its fallback) and answers them
// checked, or the first refusal. Appends every user file an "-i" reads to `inputs`.
Result<std::vector<CheckedStep>> check_convert_steps(const std::vector<StepIn>& steps, const StepContext& context,
                                                     std::vector<std::filesystem::path>& inputs);

// A bare name in the job's folder: at most 48 bytes, a stem of ASCII letters,
// digits, "-" and "_", and one of the job file extensions.
bool check_step_file_name(std::string_view name);
// "-c:v" is looked up as "-c": the part before a ":" at index 2 or later.
std::string_view option_base_name(std::string_view arg);
// A word of the text (cut at every character other than a letter, digit or
// "_") is a filter that reads or runs outside material.
bool mentions_refused_filter(std::string_view text);
// Whether the graph reads as ffmpeg reads it and every filter in it is in the
// table with only its listed options (values by position only first, no more
// than the table allows), each file option naming a job file. `sources`: the
// graph of a lavfi input, whose filters must be the table's sources.
bool graph_fits_table(std::string_view graph, const ConvertFilterTable& table, bool sources);
// Refusal "encoder" unless the value is ":"-joined key=value pieces of the
// five allowed keys, "stats" naming a job file.
Status check_x265_params(std::string_view value);

}  // namespace fennlow
