#pragma once
// A conversion request as the page sends it (jobs of steps of complete ffmpeg
// argument lists, with working files) and as the queue and the runner keep it
// once checked.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace fennlow {

inline constexpr size_t kMaxConvertJobs = 500;

struct StepIn {
  std::string label;
  std::vector<std::string> args;
  double duration = 0;
  double weight = 0;
  std::optional<std::string> measure;
};

struct FileIn {
  std::string name;
  std::optional<std::string> text;
  std::optional<std::string> copy_from;
};

struct ConvertJobIn {
  std::string id;
  std::string name;
  std::vector<StepIn> steps;
  std::optional<std::vector<StepIn>> fallback;
  std::vector<FileIn> files;
  std::string extension;
  bool sequence = false;
  std::optional<std::string> folder;
  std::string stem;
  std::optional<double> estimate;  // bytes the page expects the output to take
};

// Reads the "jobs" array: objects by key (unknown keys ignored) or arrays of
// the fields in declaration order; numbers of any JSON form. None, with the
// reason in `why`, when a required field is missing or of the wrong type.
std::optional<std::vector<ConvertJobIn>> decode_convert_jobs(const Json& jobs, std::string& why);

// One "-i" of a checked step that reads a user's file: the index of its value
// in the step's arguments and the path the scope check answered. The runner
// hands the file over by that path, limited to media formats.
struct StepInput {
  size_t at = 0;
  std::filesystem::path file;  // a bare name for a job file
  bool job_file = false;
};

struct CheckedStep {
  std::string label;  // at most 60 characters
  std::vector<std::string> args;
  double duration = 0;
  double weight = 0;  // never negative
  bool measure = false;
  std::vector<StepInput> inputs;
  std::vector<size_t> list_inputs;  // indices of the values of "-i" after "-f" "concat"
};

// A working file, written into the job's temporary folder before its first step.
struct PreparedFile {
  std::string name;
  std::optional<std::string> text;              // an ffconcat list, with checked paths
  std::optional<std::filesystem::path> source;  // a subtitle file, copied
};

struct ConvertPlan {
  std::vector<CheckedStep> steps;
  std::vector<PreparedFile> files;
  std::vector<std::filesystem::path> inputs;
  std::optional<std::vector<CheckedStep>> fallback;
  std::filesystem::path output;
  std::string extension;
  bool sequence = false;
  std::optional<double> estimate;  // as the page sent it; the runs' size cap
};

}  // namespace fennlow
