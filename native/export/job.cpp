/*
 * Turns the page's JSON record into a typed job, one key after another, stopping at the first that
 * is missing or of the wrong type. The reason lands in `why`, passed up unchanged from the helper
 * that met it, and the partly filled job is dropped. Only presence and type are checked here, not
 * sizes or what the arguments say.
 */
#include "export/job.h"

#include "ipc/args.h"

namespace fennlow {

namespace {

// An optional key that is absent or null succeeds and leaves `out` untouched. A required key
// holding null reaches the string test instead, so it is reported as a wrong type, not as missing.
bool text_of(const Json& record, const char* key, bool required, std::optional<std::string>& out, std::string& why) {
  auto it = record.find(key);
  if (it == record.end() || (!required && it->is_null())) {
    if (required) why = "missing field `" + std::string(key) + "`";
    return !required;
  }
  // The comma operator fills `why` first, then yields the value to return.
  if (!it->is_string()) return why = describe_mismatch(*it, "a string"), false;
  out = it->get<std::string>();
  return true;
}

std::optional<JobFile> parse_job_file(const Json& record, std::string& why) {
  if (!record.is_object()) return why = describe_mismatch(record, "struct JobFile"), std::nullopt;
  JobFile file;
  std::optional<std::string> name;
  if (!text_of(record, "name", true, name, why)) return std::nullopt;
  // Success with `required` set means `name` was filled, so it can be dereferenced.
  file.name = std::move(*name);
  if (!text_of(record, "text", false, file.text, why)) return std::nullopt;
  if (!text_of(record, "copyFrom", false, file.copy_from, why)) return std::nullopt;
  return file;
}

}  // namespace

std::optional<FfmpegJob> parse_ffmpeg_job(const Json& record, std::string& why) {
  if (!record.is_object()) return why = describe_mismatch(record, "struct FfmpegJob"), std::nullopt;
  FfmpegJob job;
  auto args = record.find("args");
  if (args == record.end()) return why = "missing field `args`", std::nullopt;
  if (!args->is_array()) return why = describe_mismatch(*args, "a sequence"), std::nullopt;
  job.args.reserve(args->size());
  for (const auto& a : *args) {
    if (!a.is_string()) return why = describe_mismatch(a, "a string"), std::nullopt;
    job.args.push_back(a.get<std::string>());
  }
  auto duration = record.find("duration");
  if (duration == record.end()) return why = "missing field `duration`", std::nullopt;
  // Null is refused here, unlike for `estimate`; a whole number such as 12 passes and becomes
  // 12.0.
  if (!duration->is_number()) return why = describe_mismatch(*duration, "f64"), std::nullopt;
  job.duration = duration->get<double>();
  std::optional<std::string> output;
  if (!text_of(record, "output", true, output, why)) return std::nullopt;
  job.output = std::move(*output);
  if (!text_of(record, "filterScript", false, job.filter_script, why)) return std::nullopt;
  if (auto files = record.find("files"); files != record.end() && !files->is_null()) {
    if (!files->is_array()) return why = describe_mismatch(*files, "a sequence"), std::nullopt;
    // Made before the loop so that an empty array gives an empty list, while a missing or null key
    // leaves none.
    job.files.emplace();
    for (const auto& f : *files) {
      auto file = parse_job_file(f, why);
      if (!file) return std::nullopt;
      job.files->push_back(std::move(*file));
    }
  }
  if (auto sequence = record.find("sequence"); sequence != record.end() && !sequence->is_null()) {
    if (!sequence->is_boolean()) return why = describe_mismatch(*sequence, "a boolean"), std::nullopt;
    job.sequence = sequence->get<bool>();
  }
  if (auto estimate = record.find("estimate"); estimate != record.end() && !estimate->is_null()) {
    if (!estimate->is_number()) return why = describe_mismatch(*estimate, "f64"), std::nullopt;
    job.estimate = estimate->get<double>();
  }
  return job;
}

}  // namespace fennlow
