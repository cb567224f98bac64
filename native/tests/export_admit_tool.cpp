// fennlow-export-admit: the export admission's checks of a job, without the
// scope (every absolute path counts as granted) and without running anything.
// Reads one JSON {job, tempDir} per line and prints "admitted" or the refusal
// for each. The page's export tests run the jobs they compile through it, so
// the compiler and this admission cannot drift apart unnoticed.
#include <iostream>
#include <map>
#include <string>

#include "base/json.h"
#include "core/concat_list.h"
#include "export/admission_table.h"
#include "export/job.h"
#include "export/vetting.h"

using namespace fennlow;

namespace {

std::string verdict(const Json& input) {
  std::string why;
  const auto job = parse_ffmpeg_job(input.value("job", Json()), why);
  if (!job) return "not a job: " + why;
  const std::string temp = input.value("tempDir", "");
  const std::vector<std::string> roots{temp};
  if (job->filter_script && !check_filter_file_refs(*job->filter_script, roots)) return refused(Refusal::File).text;
  std::map<std::string, std::filesystem::path> lists;
  for (const auto& f : job->files.value_or(std::vector<JobFile>{})) {
    if (!f.text || f.copy_from) return refused(Refusal::File).text;
    if (is_list_file_name(f.name)) {
      std::vector<std::filesystem::path> inputs;
      const auto read = [](std::string_view text) -> Result<std::filesystem::path> {
        if (text.empty() || text.front() != '/') return AppError::path_not_allowed();
        return std::filesystem::path(text);
      };
      auto list = check_concat_list(*f.text, read, inputs, nullptr, refused(Refusal::File));
      if (!list.ok()) return list.error().text;
      lists[temp + "/" + f.name] = temp + "/" + f.name;
    } else if (!is_side_file_name(f.name)) {
      return refused(Refusal::File).text;
    }
  }
  if (job->args.empty() || job->args.back() != job->output || job->args.size() > kMaxJobArgs) {
    return refused(Refusal::Output).text;
  }
  const AdmissionTable& table = admission_table();
  if (job->filter_script &&
      (mentions_blocked_filter(*job->filter_script) || !graph_filters_listed(*job->filter_script, table))) {
    return refused(Refusal::Filter).text;
  }
  ArgumentRules rules;
  rules.table = &table;
  rules.has_script = job->filter_script.has_value();
  rules.graph_file = temp + "/graph.txt";
  rules.sequence = job->sequence;
  rules.duration = job->duration;
  rules.file_roots = roots;
  rules.lists = std::move(lists);
  rules.check_read = [](std::string_view text) -> Result<std::filesystem::path> {
    if (text.empty() || text.front() != '/') return AppError::path_not_allowed();
    return std::filesystem::path(text);
  };
  // Nothing runs here: a name the export would link in its folder stands as it is.
  rules.hand_over = [](const std::filesystem::path& file) -> Result<std::filesystem::path> { return file; };
  auto admitted = admit_arguments(job->args, rules);
  if (!admitted.ok()) return admitted.error().text;
  return "admitted";
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto input = parse_json(line);
    std::cout << (input ? verdict(*input) : "not JSON") << std::endl;
  }
  return 0;
}
