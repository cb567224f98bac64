// fennlow-convert-admit: the conversion check of a job, without the scope
// (every absolute path that exists counts as granted) and without running
// anything. Reads one JSON job (as convert_add receives it) per line and
// prints "admitted" or the refusal for each. The page's converter tests run
// the jobs they compile through it, so the compiler and this check cannot
// drift apart unnoticed.
#include <filesystem>
#include <iostream>
#include <string>

#include "base/json.h"
#include "convert/add.h"

using namespace fennlow;

namespace {

std::string verdict(const Json& input) {
  std::string why;
  const auto jobs = decode_convert_jobs(Json::array({input}), why);
  if (!jobs) return "not a job: " + why;
  const ReadCheck read = [](std::string_view text) -> Result<std::filesystem::path> {
    const std::filesystem::path p(text);
    if (!p.is_absolute()) return AppError::path_not_allowed();
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return AppError::not_found();
    return p;
  };
  ConvertPlan plan;
  const Status checked = check_job_content(jobs->front(), read, plan);
  return checked.ok() ? "admitted" : user_message(checked.error());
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
