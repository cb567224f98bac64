#include "export/vetting.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "base/lower.h"
#include "base/numbers.h"
#include "base/unique_fd.h"
#include "core/file_io.h"
#include "core/filter_graph.h"
#include "core/sidecar.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kBlockedOptions = {
    "-filter_script", "-/vf",      "-/af",         "-/filter",     "-dump_attachment",
    "-attach",        "-sdp_file", "-vstats_file", "-passlogfile", "-report"};
// ffmpeg 5.1 knows only the first; a newer ffmpeg spells it the second way.
constexpr std::array<std::string_view, 2> kScriptOptions = {"-filter_complex_script", "-/filter_complex"};
constexpr std::array<std::string_view, 6> kInlineFilterOptions = {
    "-vf", "-af", "-filter:v", "-filter:a", "-filter_complex", "-lavfi"};
constexpr std::array<std::string_view, 13> kBlockedFilters = {"movie",     "amovie", "sendcmd", "asendcmd", "zmq",
                                                              "azmq",      "ladspa", "lv2",     "frei0r",   "lensfun",
                                                              "subtitles", "ass",    "drawtext"};

template <size_t N>
bool is_one_of(std::string_view a, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

bool is_one_of_vec(const std::vector<std::string_view>& list, std::string_view a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The filters whose options name files, with every option in ffmpeg's own
// order (`ffmpeg -h filter=NAME`; constants left out). Names in one group are
// one setting spelt two ways (master and m): ffmpeg gives a value by position
// to a group once. `reads` and `writes` name the options that open a file.
struct OptionOrder {
  std::string_view name;
  int group;
};
struct FileOptions {
  std::string_view filter;
  std::vector<OptionOrder> order;
  std::vector<std::string_view> reads;
  std::vector<std::string_view> writes;
};

const std::vector<FileOptions>& file_option_filters() {
  static const std::vector<FileOptions> table = {
      {"lut1d", {{"file", 0}, {"interp", 1}}, {"file"}, {}},
      {"lut3d", {{"file", 0}, {"clut", 1}, {"interp", 2}}, {"file"}, {}},
      {"curves",
       {{"preset", 0},
        {"master", 1},
        {"m", 1},
        {"red", 2},
        {"r", 2},
        {"green", 3},
        {"g", 3},
        {"blue", 4},
        {"b", 4},
        {"all", 5},
        {"psfile", 6},
        {"plot", 7}},
       {"psfile"},
       {"plot"}},
      {"paletteuse",
       {{"dither", 0},
        {"bayer_scale", 1},
        {"diff_mode", 2},
        {"new", 3},
        {"alpha_threshold", 4},
        {"use_alpha", 5},
        {"debug_kdtree", 6},
        {"color_search", 7},
        {"mean_err", 8},
        {"debug_accuracy", 9}},
       {},
       {"debug_kdtree"}},
  };
  return table;
}

const FileOptions* file_options_of(std::string_view filter) {
  for (const auto& f : file_option_filters()) {
    if (f.filter == filter) return &f;
  }
  return nullptr;
}

// The option each value of a filter goes to, as ffmpeg hands them out: a
// value by position takes the next option after the one the last value went
// to (a named one included), skipping the other spellings of the setting
// that the last value by position filled. None when a value by position
// cannot be placed: past the last option, or after a name the filter's list
// does not hold (ffmpeg then starts over from elsewhere).
std::optional<std::vector<std::string_view>> resolve_options(const FilterUse& use, const FileOptions& known) {
  std::vector<std::string_view> keys;
  const auto& order = known.order;
  const size_t end = order.size();
  size_t at = end;  // the entry the last value went to; end: none yet
  bool started = false;
  int last_group = -1;  // the group ffmpeg last offered for a value by position
  bool lost = false;    // after a name outside the list
  for (const auto& option : use.options) {
    // ffmpeg moves to the next entry before reading each value.
    std::string_view offered;
    if (!lost) {
      size_t next = started ? at + 1 : 0;
      while (next < end && order[next].group == last_group) ++next;
      at = next;
      started = true;
      if (next < end) {
        last_group = order[next].group;
        offered = order[next].name;
      }
    }
    if (!option.key.empty()) {
      keys.push_back(option.key);
      const auto named =
          std::find_if(order.begin(), order.end(), [&](const OptionOrder& o) { return o.name == option.key; });
      if (named == order.end()) {
        lost = true;
      } else {
        at = static_cast<size_t>(named - order.begin());
      }
      continue;
    }
    if (lost || offered.empty()) return std::nullopt;
    keys.push_back(offered);
  }
  return keys;
}

std::string with_one_slash(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root + "/";
}

bool inside_roots(std::string_view value, const std::vector<std::string>& roots) {
  size_t start = 0;
  for (;;) {
    const size_t slash = value.find('/', start);
    if (value.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const auto& root : roots) {
    if (value.starts_with(with_one_slash(root))) return true;
  }
  return false;
}

}  // namespace

const char* refusal_word(Refusal reason) {
  switch (reason) {
    case Refusal::File: return "file";
    case Refusal::Option: return "option";
    case Refusal::Filter: return "filter";
    case Refusal::Source: return "source";
    case Refusal::Input: return "input";
    case Refusal::Progress: return "progress";
    case Refusal::Output: return "output";
  }
  return "option";
}

AppError refused(Refusal reason) {
  return AppError::invalid(std::string("Fennlow refused this export (") + refusal_word(reason) + ").");
}

bool is_side_file_name(std::string_view name) {
  if (name.size() < 5 || name.size() > 80 || name.front() == '.' || !name.ends_with(".cube")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool is_list_file_name(std::string_view name) {
  constexpr std::string_view kEnd = ".ffconcat";
  if (name.size() <= kEnd.size() || !name.ends_with(kEnd)) return false;
  const std::string stem(name.substr(0, name.size() - kEnd.size()));
  return is_side_file_name(stem + ".cube");
}

bool is_cube_path(const fs::path& path) { return ascii_lower(path.filename().extension().string()) == ".cube"; }

bool is_cube_lut_text(std::string_view text) {
  std::optional<uint64_t> expected;
  uint64_t rows = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = trim_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::vector<std::string_view> tokens;
    while (!line.empty()) {
      size_t end = 0;
      while (end < line.size() && !is_space(line[end])) ++end;
      tokens.push_back(line.substr(0, end));
      line = trim_space(line.substr(end));
    }
    const std::string_view first = tokens.front();
    const char c = first.front();
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      if (tokens.size() != 3) return false;
      for (const auto t : tokens) {
        const auto v = parse_decimal(t);
        if (!v || !std::isfinite(*v)) return false;
      }
      ++rows;
      continue;
    }
    // Other lines are keywords (a word of letters, digits and "_"); unknown ones are skipped, as LUT readers do.
    const bool keyword = std::all_of(first.begin(), first.end(), [](char k) { return is_word_char(k); });
    if (!keyword) return false;
    if (first == "LUT_3D_SIZE" || first == "LUT_1D_SIZE") {
      if (expected || tokens.size() != 2) return false;
      const auto size = parse_u32(tokens[1]);
      const bool cube = first == "LUT_3D_SIZE";
      if (!size || *size < 2 || *size > (cube ? 129u : 65536u)) return false;
      expected = cube ? uint64_t{*size} * *size * *size : *size;
    }
  }
  return expected && rows == *expected;
}

bool mentions_blocked_filter(std::string_view text) {
  return has_listed_word(text, [](std::string_view word) { return is_one_of(word, kBlockedFilters); });
}

bool looks_like_url(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (char c : text.substr(0, colon)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+';
    if (!ok) return false;
  }
  return true;
}

bool args_have_progress(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "-progress") != args.end();
}

bool check_filter_file_refs(std::string_view graph, const std::vector<std::string>& roots) {
  const auto filters = parse_filter_graph(graph);
  if (!filters) return true;
  for (const auto& use : *filters) {
    const FileOptions* known = file_options_of(use.name);
    std::vector<std::string_view> keys;
    if (known != nullptr) {
      auto resolved = resolve_options(use, *known);
      if (!resolved) return false;
      keys = std::move(*resolved);
    } else {
      // No other listed filter opens a file, whatever its values by position.
      for (const auto& option : use.options) keys.push_back(option.key);
    }
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string_view key = keys[i];
      const bool reads = key.ends_with("file") || (known != nullptr && is_one_of_vec(known->reads, key));
      const bool writes = known != nullptr && is_one_of_vec(known->writes, key);
      if (writes) return false;
      if (reads && !inside_roots(use.options[i].value, roots)) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> file_filter_options(std::string_view filter) {
  const FileOptions* known = file_options_of(filter);
  if (known == nullptr) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& o : known->order) names.emplace_back(o.name);
  return names;
}

bool graph_filters_listed(std::string_view graph, const AdmissionTable& table) {
  return every_filter(graph, [&](const FilterUse& use) {
    return table.allows_filter(use.name) && !is_one_of(std::string_view(use.name), kBlockedFilters);
  });
}

Result<std::vector<std::string>> admit_arguments(const std::vector<std::string>& args, const ArgumentRules& rules) {
  const AdmissionTable& table = *rules.table;
  const size_t n = args.size();
  std::vector<std::string> out;
  bool script_used = false;
  bool output_format = false;            // "-f" among the output's options, other than the picture writer
  bool endless_input = false;            // a looped input or a lavfi source: only "-t" ends the output
  std::vector<std::string_view> cut_at;  // the output's "-t" values
  if (n >= 2) {
    if (!table.loaded) return refused(Refusal::Option);
    ArgPlace place = ArgPlace::Global;
    bool lavfi = false;
    bool concat = false;
    size_t pending_input = 0;  // input options still waiting for their "-i"
    // A value never is the last argument: that one is the output.
    const auto has_value = [&](size_t i) { return i + 2 < n; };
    for (size_t i = 0; i + 1 < n;) {
      const std::string& a = args[i];
      if (is_one_of(std::string_view(a), kBlockedOptions)) return refused(Refusal::Option);
      if (is_one_of(std::string_view(a), kScriptOptions)) {
        if (!rules.has_script || script_used) return refused(Refusal::Filter);
        if (!has_value(i)) return refused(Refusal::Output);
        if (pending_input > 0) return refused(Refusal::Option);
        out.push_back(a);
        out.push_back(rules.graph_file);
        script_used = true;
        place = ArgPlace::Output;
        i += 2;
        continue;
      }
      if (is_one_of(std::string_view(a), kInlineFilterOptions)) return refused(Refusal::Filter);
      if (a == "-progress" && (!has_value(i) || args[i + 1] != "pipe:1")) return refused(Refusal::Progress);
      if (a == "-f" && place != ArgPlace::Output) {
        // Inputs are files, lavfi sources or the job's own lists; any other
        // demuxer named here (another list, a device) could read what the
        // scope never saw.
        if (!has_value(i)) return refused(Refusal::Output);
        if (args[i + 1] == "concat") {
          concat = true;
        } else if (args[i + 1] == "lavfi") {
          lavfi = true;
          endless_input = true;
        } else {
          return refused(Refusal::Input);
        }
        place = ArgPlace::Input;
        ++pending_input;
        out.push_back(a);
        out.push_back(args[i + 1]);
        i += 2;
        continue;
      }
      if (a == "-i") {
        if (place == ArgPlace::Output) return refused(Refusal::Option);
        if (!has_value(i)) return refused(Refusal::Output);
        std::string v = args[i + 1];
        if (concat) {
          // A list the job wrote and checked, under the name the job gave it.
          const auto list = rules.lists.find(v);
          if (list == rules.lists.end()) return refused(Refusal::Input);
          for (auto& g : list_input_guard_args()) out.push_back(std::move(g));
          v = list->second.string();
        } else if (lavfi) {
          if (mentions_blocked_filter(v) || looks_like_url(v) || !graph_filters_listed(v, table) ||
              !check_filter_file_refs(v, rules.file_roots)) {
            return refused(Refusal::Source);
          }
        } else {
          if (looks_like_url(v)) return refused(Refusal::Input);
          if (v.find('%') != std::string::npos && inside_roots(v, rules.file_roots)) {
            // The export's own frames in its scratch folder: a pattern.
            FEN_CHECK(rules.check_read(fs::path(v).parent_path().string()));
          } else {
            FEN_TRY(checked, rules.check_read(v));
            // Handed over under a name of this side's own, which is the file
            // as checked; a user's name holding "%" is one file, never a pattern.
            fs::path name = checked;
            if (rules.hand_over) {
              FEN_TRY(held, rules.hand_over(checked));
              name = held;
              v = name.string();
            } else if (v.find('%') != std::string::npos) {
              return refused(Refusal::Input);
            }
            if (is_list_of_files(name)) return refused(Refusal::Input);
          }
          // Only local files of the media formats we read, whatever the file turns out to hold.
          for (auto& g : file_input_guard_args()) out.push_back(std::move(g));
        }
        out.push_back(a);
        out.push_back(v);
        lavfi = false;
        concat = false;
        pending_input = 0;
        place = ArgPlace::Input;
        i += 2;
        continue;
      }
      // A bare argument is one more output file to ffmpeg.
      if (a.empty() || a.front() != '-') return refused(Refusal::Output);
      std::vector<const ArgShape*> shapes = table.find(a, place);
      if (shapes.empty() && place == ArgPlace::Global) {
        shapes = table.find(a, ArgPlace::Input);
        if (!shapes.empty()) place = ArgPlace::Input;
      }
      if (shapes.empty()) {
        // The output's options come after the graph; before it they mean the
        // graph was never handed over.
        if (!script_used && !table.find(a, ArgPlace::Output).empty()) return refused(Refusal::Filter);
        return refused(Refusal::Option);
      }
      if (place == ArgPlace::Input) ++pending_input;
      const bool flag = std::all_of(shapes.begin(), shapes.end(),
                                    [](const ArgShape* s) { return s->value == ArgShape::Value::None; });
      out.push_back(a);
      if (flag) {
        i += 1;
        continue;
      }
      if (!has_value(i)) return refused(Refusal::Output);
      const std::string& v = args[i + 1];
      const bool fits = std::any_of(shapes.begin(), shapes.end(), [&](const ArgShape* s) {
        return s->value == ArgShape::Value::Pattern && std::regex_match(v, s->re);
      });
      if (!fits) return refused(Refusal::Option);
      if (place == ArgPlace::Output && a == "-f") output_format = v != "image2";
      if (place == ArgPlace::Output && a == "-t") cut_at.push_back(v);
      if (place == ArgPlace::Input && (a == "-stream_loop" || a == "-loop")) endless_input = true;
      out.push_back(v);
      i += 2;
    }
  } else {
    out = args;
  }
  if (n >= 2) out.push_back(args.back());
  if (rules.has_script && !script_used) return refused(Refusal::Filter);
  if (!args_have_progress(args)) return refused(Refusal::Progress);
  // A looped input would have ffmpeg write until the disk is full: the output
  // must end where the job does.
  if (endless_input) {
    if (cut_at.empty()) return refused(Refusal::Option);
    for (const auto v : cut_at) {
      const auto t = parse_decimal(v);
      if (!t || !(rules.duration > 0) || std::abs(*t - rules.duration) > 0.0005) return refused(Refusal::Option);
    }
  }
  // Without its format named, ffmpeg picks the writer from the output's name,
  // and the picture writer reads "%" in a name as a frame number: x%d.png
  // would write x1.png, x2.png ... beside the checked path. Only frame
  // sequences, whose names are made here, use it.
  if (!rules.sequence && !output_format) return refused(Refusal::Output);
  return out;
}

}  // namespace fennlow
