/*
 * Takes addresses apart and extends them through libcurl's URL parser, and decodes percent-escapes
 * by hand. Both address functions first turn the text into a parser handle, then read the results
 * back out as copied strings. A failure at any step comes back as an empty optional, never as an
 * exception or a partial result.
 */
#include "net/url.h"

#include <memory>

#include <curl/curl.h>

namespace fennlow::net {

namespace {

using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// The parser allocates the text it hands out, so it is copied and then released with curl_free. A
// component that is absent gives nothing.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

UrlPtr parsed(std::string_view text) {
  UrlPtr url(curl_url(), curl_url_cleanup);
  const std::string copy(text);
  // An embedded NUL would end the C string early and only the front would be parsed, so such text
  // is refused. The flag admits schemes that libcurl has no transfer support for.
  if (!url || copy.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return UrlPtr(nullptr, curl_url_cleanup);
  }
  return url;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto url = parsed(text);
  if (!url) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto whole = part(url.get(), CURLUPART_URL);
  if (!scheme || !host || host->empty() || !whole) return std::nullopt;
  ParsedUrl out;
  out.scheme = *scheme;
  for (char& ch : out.scheme) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
  out.host = *host;
  out.query = part(url.get(), CURLUPART_QUERY);
  out.text = *whole;
  return out;
}

std::optional<std::string> append_query(std::string_view text, std::string_view query) {
  auto url = parsed(text);
  if (!url) return std::nullopt;
  const std::string q(query);
  // Without CURLU_URLENCODE the query goes in unescaped, so the caller encodes its names and
  // values first.
  if (curl_url_set(url.get(), CURLUPART_QUERY, q.c_str(), CURLU_APPENDQUERY) != CURLUE_OK) return std::nullopt;
  return part(url.get(), CURLUPART_URL);
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
      continue;
    }
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the sign: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41"
    // passes.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace fennlow::net
