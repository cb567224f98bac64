/*
 * Cuts a filter graph into filters and their options with one forward pass over a string_view,
 * which the helpers shorten as they read. Quoting is resolved twice: once when parse_filter_graph
 * takes a filter's arguments out of the graph, and again when parse_filter_options splits the
 * result. every_filter judges the outcome and refuses a graph that does not parse. The word search
 * stands apart and looks at the raw text without any quoting.
 */
#include "core/filter_graph.h"

#include <algorithm>

namespace fennlow {

namespace {

constexpr std::string_view kBlanks = " \n\t\r";

bool is_blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

void skip_blanks(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
}

// The characters ffmpeg takes in an option's name.
bool is_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '/' || c == '.';
}

// "[label]": false when the label is empty or not closed.
bool skip_labels(std::string_view& text) {
  while (!text.empty() && text.front() == '[') {
    text.remove_prefix(1);
    if (ffmpeg_token(text, "]").empty()) return false;
    // The token also stops at the end of the text, which means the label was never closed.
    if (text.empty() || text.front() != ']') return false;
    text.remove_prefix(1);
    skip_blanks(text);
  }
  return true;
}

}  // namespace

std::string ffmpeg_token(std::string_view& text, std::string_view terms) {
  skip_blanks(text);
  std::string out;
  size_t kept = 0;  // everything before this was quoted or escaped: never trimmed
  while (!text.empty() && terms.find(text.front()) == std::string_view::npos) {
    const char c = text.front();
    text.remove_prefix(1);
    if (c == '\\' && !text.empty()) {
      out += text.front();
      text.remove_prefix(1);
      kept = out.size();
    } else if (c == '\'') {
      while (!text.empty() && text.front() != '\'') {
        out += text.front();
        text.remove_prefix(1);
      }
      if (!text.empty()) {
        text.remove_prefix(1);
        kept = out.size();
      }
    } else {
      out += c;
    }
  }
  while (out.size() > kept && is_blank(out.back())) out.pop_back();
  return out;
}

std::optional<std::vector<FilterUse>> parse_filter_graph(std::string_view graph) {
  // ffmpeg reads the graph as a C string: whatever follows a NUL would be
  // checked here and never run there. Such a graph is not ours.
  if (graph.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<FilterUse> filters;
  std::string_view text = graph;
  // Each round reads input labels, a name, arguments, output labels and a separator.
  // "[0:v]scale=640:-2,fps=25[v]" gives "scale" with "640:-2", then "fps" with "25". A separator
  // at the end starts another round, which fails on the empty name.
  for (;;) {
    skip_blanks(text);
    if (!skip_labels(text)) return std::nullopt;
    FilterUse use;
    use.name = ffmpeg_token(text, "=,;[");
    if (use.name.empty()) return std::nullopt;
    if (!text.empty() && text.front() == '=') {
      text.remove_prefix(1);
      use.args = ffmpeg_token(text, "[],;");
    }
    use.options = parse_filter_options(use.args);
    filters.push_back(std::move(use));
    if (!skip_labels(text)) return std::nullopt;
    skip_blanks(text);
    if (text.empty()) return filters;
    const char separator = text.front();
    text.remove_prefix(1);
    if (separator != ',' && separator != ';') return std::nullopt;
  }
}

std::vector<FilterOption> parse_filter_options(std::string_view args) {
  std::vector<FilterOption> options;
  std::string_view text = args;
  while (!text.empty()) {
    FilterOption option;
    // A name, then "=": a named option. Otherwise the value stands by position
    // and is read from the same place.
    std::string_view probe = text;
    // Looks ahead on a copy, so that `text` moves only once an "=" is found: in "640:flags=a" the
    // first option stays positional with "640", the second gets the key "flags".
    skip_blanks(probe);
    size_t n = 0;
    while (n < probe.size() && is_key_char(probe[n])) ++n;
    std::string_view after = probe.substr(n);
    skip_blanks(after);
    if (!after.empty() && after.front() == '=') {
      option.key = std::string(probe.substr(0, n));
      text = after.substr(1);
    }
    option.value = ffmpeg_token(text, ":");
    options.push_back(std::move(option));
    // The token stops only at ":" or the end, so this drops the ":". "a::b" gives an empty option
    // in the middle, while "a:" gives just one.
    if (!text.empty()) text.remove_prefix(1);
  }
  return options;
}

bool every_filter(std::string_view graph, const std::function<bool(const FilterUse&)>& allowed) {
  const auto filters = parse_filter_graph(graph);
  if (!filters) return false;
  // The list is never empty here, because an empty graph already fails to parse; all_of cannot
  // pass for want of filters.
  return std::all_of(filters->begin(), filters->end(), allowed);
}

bool has_listed_word(std::string_view text, const std::function<bool(std::string_view)>& listed) {
  const auto word_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t i = 0; i < text.size();) {
    if (!word_char(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    // Whole words only: "amovie" is offered as one word and never as "movie".
    if (listed(text.substr(i, end - i))) return true;
    i = end;
  }
  return false;
}

}  // namespace fennlow
