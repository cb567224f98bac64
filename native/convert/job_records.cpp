/*
 * Decodes the page's JSON into job records, checking presence and type but not whether the values
 * make sense. decode_convert_jobs goes through the jobs, and each job through its steps, fallback
 * and files, with Fields reading each record either as an object or as an array. The first failure
 * writes its message into the one shared string and ends the whole decode.
 */
#include "convert/job_records.h"

namespace fennlow {

namespace {

// A field read from an object by key or from an array by position.
class Fields {
 public:
  // Only references are kept, so the JSON value and the message string must outlive this reader.
  Fields(const Json& value, std::string& why) : value_(value), why_(why) {}
  bool ok() const { return value_.is_object() || value_.is_array(); }

  // An array shorter than the record acts as if its last fields were absent. Keys of an object
  // that nobody asks for are ignored.
  const Json* get(const char* key, size_t index) const {
    if (value_.is_object()) {
      const auto it = value_.find(key);
      return it == value_.end() ? nullptr : &*it;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }
  // Returns false in every case, so that a caller can record the message and leave in one
  // statement. It can be const because the string is held by reference.
  bool fail(const std::string& text) const {
    why_ = text;
    return false;
  }
  bool text(const char* key, size_t index, std::string& out) const {
    const Json* v = get(key, index);
    // Null counts as present, so a required field set to null is reported as a wrong type, not as
    // missing.
    if (v == nullptr) return fail(std::string("missing field `") + key + "`");
    if (!v->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
    out = v->get<std::string>();
    return true;
  }
  bool number(const char* key, size_t index, double& out) const {
    const Json* v = get(key, index);
    if (v == nullptr) return fail(std::string("missing field `") + key + "`");
    // Whole numbers pass as well: 5 is read as 5.0.
    if (!v->is_number()) return fail(std::string("invalid type for `") + key + "`: expected a number");
    out = v->get<double>();
    return true;
  }
  // Absent or null: none.
  bool opt_text(const char* key, size_t index, std::optional<std::string>& out) const {
    const Json* v = get(key, index);
    // Leaves the output untouched, so an optional that starts empty stays empty.
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
    out = v->get<std::string>();
    return true;
  }

 private:
  const Json& value_;
  std::string& why_;
};

bool decode_step(const Json& value, StepIn& step, std::string& why) {
  Fields f(value, why);
  if (!f.ok()) return f.fail("invalid type for a step: expected an object");
  // The index passed with each key is its place in the array form, so reordering fields changes
  // what arrays mean. ["Encode", ["-i"], 12, 1] decodes with label first, duration 12 and weight
  // 1; place 4 is past the end, so there is no measure.
  if (!f.text("label", 0, step.label)) return false;
  const Json* args = f.get("args", 1);
  if (args == nullptr) return f.fail("missing field `args`");
  if (!args->is_array()) return f.fail("invalid type for `args`: expected an array");
  for (const auto& a : *args) {
    if (!a.is_string()) return f.fail("invalid type for `args`: expected strings");
    step.args.push_back(a.get<std::string>());
  }
  // The chain stops at the first bad field, which keeps its message from being overwritten by a
  // later one.
  return f.number("duration", 2, step.duration) && f.number("weight", 3, step.weight) &&
         f.opt_text("measure", 4, step.measure);
}

bool decode_steps(const Json& value, std::vector<StepIn>& steps, std::string& why) {
  if (!value.is_array()) {
    why = "invalid type for `steps`: expected an array";
    return false;
  }
  for (const auto& s : value) {
    StepIn step;
    // Steps decoded so far stay in the list, which does no harm as the failure discards the job
    // they belong to.
    if (!decode_step(s, step, why)) return false;
    steps.push_back(std::move(step));
  }
  return true;
}

bool decode_file(const Json& value, FileIn& file, std::string& why) {
  Fields f(value, why);
  if (!f.ok()) return f.fail("invalid type for a file: expected an object");
  // Both text and copyFrom may be absent or given together here; check_job_content refuses those
  // cases.
  return f.text("name", 0, file.name) && f.opt_text("text", 1, file.text) && f.opt_text("copyFrom", 2, file.copy_from);
}

bool decode_job(const Json& value, ConvertJobIn& job, std::string& why) {
  Fields f(value, why);
  if (!f.ok()) return f.fail("invalid type for a job: expected an object");
  if (!f.text("id", 0, job.id) || !f.text("name", 1, job.name)) return false;
  const Json* steps = f.get("steps", 2);
  if (steps == nullptr) return f.fail("missing field `steps`");
  if (!decode_steps(*steps, job.steps, why)) return false;
  if (const Json* fallback = f.get("fallback", 3); fallback != nullptr && !fallback->is_null()) {
    // Made before decoding, so an empty array stays different from no fallback at all.
    job.fallback.emplace();
    if (!decode_steps(*fallback, *job.fallback, why)) return false;
  }
  // "files" may be left out, but null is no list.
  if (const Json* files = f.get("files", 4); files != nullptr) {
    if (!files->is_array()) return f.fail("invalid type for `files`: expected an array");
    for (const auto& x : *files) {
      FileIn file;
      if (!decode_file(x, file, why)) return false;
      job.files.push_back(std::move(file));
    }
  }
  if (!f.text("extension", 5, job.extension)) return false;
  // When absent, the record keeps its default. Null is refused, unlike for the folder or the
  // estimate.
  if (const Json* seq = f.get("sequence", 6); seq != nullptr) {
    if (!seq->is_boolean()) return f.fail("invalid type for `sequence`: expected a boolean");
    job.sequence = seq->get<bool>();
  }
  if (!f.opt_text("folder", 7, job.folder) || !f.text("stem", 8, job.stem)) return false;
  // Absent or null: none.
  if (const Json* estimate = f.get("estimate", 9); estimate != nullptr && !estimate->is_null()) {
    if (!estimate->is_number()) return f.fail("invalid type for `estimate`: expected a number");
    job.estimate = estimate->get<double>();
  }
  return true;
}

}  // namespace

std::optional<std::vector<ConvertJobIn>> decode_convert_jobs(const Json& jobs, std::string& why) {
  if (!jobs.is_array()) {
    why = "invalid type: expected an array";
    return std::nullopt;
  }
  std::vector<ConvertJobIn> out;
  // The reservation is capped at one past the limit, so a huge array claims no matching memory up
  // front. The extra jobs are still decoded, and convert_add refuses the count.
  out.reserve(std::min(jobs.size(), kMaxConvertJobs + 1));
  for (const auto& j : jobs) {
    ConvertJobIn job;
    // One bad job drops the whole call, including the jobs decoded before it.
    if (!decode_job(j, job, why)) return std::nullopt;
    out.push_back(std::move(job));
  }
  return out;
}

}  // namespace fennlow
