#pragma once
// Filter graphs read the way ffmpeg reads them, so that what the admission
// checks is what ffmpeg will run: a graph text is cut into filters with
// ffmpeg's quoting ("'" quotes up to the next "'", "\" takes the next
// character), and a filter's option text is cut into options with the same
// rules a second time. A path like ".\./x" is "../x" to ffmpeg, and so here.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

// One option of a filter: `key` is empty for a value given by position.
struct FilterOption {
  std::string key;
  std::string value;
};

// One filter of a graph: its name, its option text as the graph's quoting
// leaves it, and that text cut into options.
struct FilterUse {
  std::string name;
  std::string args;
  std::vector<FilterOption> options;
};

// ffmpeg's token reader: skips leading blanks, reads up to an unquoted,
// unescaped character of `terms`, resolving quotes and escapes, and drops
// trailing blanks that were neither quoted nor escaped. Advances `text`.
std::string ffmpeg_token(std::string_view& text, std::string_view terms);

// Every filter of a graph text in order, or none when ffmpeg could not parse
// it (an empty label, an unclosed label, text after the last filter, a NUL).
std::optional<std::vector<FilterUse>> parse_filter_graph(std::string_view graph);

// The admission walk of a graph, shared by every page-supplied job: whether
// ffmpeg can read the graph and every filter in it passes `allowed`.
bool every_filter(std::string_view graph, const std::function<bool(const FilterUse&)>& allowed);

// Whether some word of the text (a run of ASCII letters, digits and "_") is
// one that `listed` names: how a filter is spotted wherever it stands.
bool has_listed_word(std::string_view text, const std::function<bool(std::string_view)>& listed);

// A filter's option text as key=value pairs separated by ":"; a value without
// a key stands by position.
std::vector<FilterOption> parse_filter_options(std::string_view args);

}  // namespace fennlow
