#pragma once
// What keeps a page-supplied ffmpeg job inside the user's files and the
// export's scratch folder: the refusals with their reason words, the small
// tests the admission uses, and the walk over the argument list against the
// admission table.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "export/admission_table.h"

namespace fennlow {

enum class Refusal { File, Option, Filter, Source, Input, Progress, Output };

// The reason word: "file", "option", ...
const char* refusal_word(Refusal reason);
// invalid "Fennlow refused this export (<word>)."
AppError refused(Refusal reason);

// A side file's name: 5 to 80 bytes of ASCII letters, digits, "-", "_" and
// ".", not beginning with ".", ending ".cube".
bool is_side_file_name(std::string_view name);
// An ffconcat list's name: as a side file's, ending ".ffconcat" instead.
bool is_list_file_name(std::string_view name);
// True when the path has an extension and it is "cube" in any ASCII case.
bool is_cube_path(const std::filesystem::path& path);
// Whether the text reads as a ".cube" LUT: comments, keyword lines, one
// LUT_1D_SIZE or LUT_3D_SIZE, and exactly as many lines of three numbers as
// that size asks for. A playlist, manifest or list never does.
bool is_cube_lut_text(std::string_view text);
// True when a run of ASCII letters, digits and "_" in the text is exactly a
// filter that reads or runs outside material (movie, sendcmd, drawtext, ...).
bool mentions_blocked_filter(std::string_view text);
// True when the text begins with a scheme and a colon ("https:", "rtmp:",
// "pipe:"): a ":" at index 2 or later with only letters, digits and "+" before it.
bool looks_like_url(std::string_view text);
// True when some argument is exactly "-progress".
bool args_have_progress(const std::vector<std::string>& args);

// Whether every file that the graph's filters read lies inside one of the
// roots (the export's scratch folder as sent and as made canonical): the
// values are read with ffmpeg's quoting, compared byte for byte (file names
// here are case-sensitive), and none may hold a ".." part. A value given by
// position counts as the option ffmpeg gives it; one that cannot be placed
// fails. Filters that would
// write a file (a curves plot, a palette's debug tree) never pass. A graph
// that cannot be read passes here; the filter check refuses it.
bool check_filter_file_refs(std::string_view graph, const std::vector<std::string>& roots);

// The options of a filter that opens files, in the order ffmpeg hands out
// values given by position; none for a filter that opens no file.
std::optional<std::vector<std::string>> file_filter_options(std::string_view filter);

// Whether the graph reads as ffmpeg reads it and every filter in it is listed
// in the table (so none of the blocked ones).
bool graph_filters_listed(std::string_view graph, const AdmissionTable& table);

// What the argument walk needs besides the list.
struct ArgumentRules {
  const AdmissionTable* table = nullptr;
  bool has_script = false;
  std::string graph_file;  // put in place of the script option's value
  bool sequence = false;
  double duration = 0;                  // the job's length: an input that loops must be cut there
  std::vector<std::string> file_roots;  // for the files a lavfi source may read
  // The scope check of an input file or a picture pattern's folder.
  std::function<Result<std::filesystem::path>(std::string_view)> check_read;
  // The job's checked lists: the "-i" value naming each (the scratch folder as
  // sent, "/", its name) → the file ffmpeg reads. Only these follow "-f concat".
  std::map<std::string, std::filesystem::path> lists;
  // The name under which a checked input file is handed to ffmpeg; without
  // it, an input whose name holds "%" is refused.
  std::function<Result<std::filesystem::path>(const std::filesystem::path&)> hand_over;
};

// Steps 8 to 10 of the admission: every argument but the last (the output)
// must be a shape of the table at its place, with every input checked; the
// graph option's value becomes the graph file; each file input is limited to
// the file protocol (a job's own list, after "-f concat", to the concat reader
// and the files it names); an input that never ends (looped, or a lavfi source) needs
// the output cut with "-t" at the job's duration. Answers the list ffmpeg is given.
Result<std::vector<std::string>> admit_arguments(const std::vector<std::string>& args, const ArgumentRules& rules);

}  // namespace fennlow
