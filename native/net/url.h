#pragma once
// Absolute web addresses taken apart, for the callers that judge or extend an
// address they were given (the sign-in's provider addresses).
#include <optional>
#include <string>
#include <string_view>

namespace fennlow::net {

struct ParsedUrl {
  std::string scheme;                // lower case
  std::string host;                  // as the parser writes it; IPv6 in brackets
  std::optional<std::string> query;  // without "?"
  std::string text;                  // the whole address as the parser writes it
};

// Nothing when the text is no absolute address with a host.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Percent-escapes decoded; nothing when an escape is cut short or not hex.
// With `plus_is_space`, "+" is a blank, as in a form's query.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// The address with `query` appended to its query (after "&" when it has one).
std::optional<std::string> append_query(std::string_view url, std::string_view query);

}  // namespace fennlow::net
