/*
 * Decides, without touching the network, how a download is named, which media type its first bytes
 * announce, and which addresses may be fetched. Share links are taken apart, rewritten and passed
 * through `net::check_external_link`, so a rewritten address has to be admitted anew. For the JSON
 * fetch a link must pass two tests: one on its decoded path, one on its text against the
 * configured prefixes. No state is kept here; domains and prefixes are read from the configuration
 * on each call.
 */
#include "library/links.h"

#include <openssl/evp.h>

#include <array>
#include <cctype>

#include "base/hex.h"
#include "base/lower.h"
#include "core/config.h"
#include "net/url.h"

namespace fennlow {

namespace {

constexpr size_t kStemChars = 100;
constexpr size_t kExtensionChars = 8;

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first `limit` characters of UTF-8 text, each ASCII letter, digit or "-"
// kept and every other character "_".
std::string map_name(std::string_view text, size_t limit) {
  // Each character adds exactly one ASCII byte, so `out.size()` counts characters and `limit` is
  // not a byte limit on the input.
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
    } else if (b >= 0xE0) {
      len = 3;
    } else if (b >= 0xC0) {
      len = 2;
    }
    if (b < 0x80 && (ascii_alnum(b) || b == '-')) {
      out += static_cast<char>(b);
    } else {
      out += '_';
    }
    // A broken sequence counts each of its bytes apart.
    size_t step = 1;
    // A whole sequence becomes one "_": "é" (C3 A9) is skipped in one step. C3 followed by "a"
    // gives "_a", because the step falls back to 1 and the letter is read on its own.
    if (len > 1 && i + len <= text.size()) {
      step = len;
      for (size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) step = 1;
      }
    }
    i += step;
  }
  return out;
}

// The size test has to come first: `substr` throws when the offset lies past the end.
bool at(std::string_view b, size_t offset, std::string_view want) {
  return b.size() >= offset + want.size() && b.substr(offset, want.size()) == want;
}

// Empty pieces are kept, and an empty text gives one empty piece. The pieces are views into the
// caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    const auto p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) break;
    s.remove_prefix(p + 1);
  }
  return out;
}

// Puts a link back together with another query. The fragment is cut from the full text and goes
// last, after the new query.
std::string link_text(const net::AdmittedLink& link, const std::optional<std::string>& query) {
  std::string text = link.scheme + "://" + link.host;
  if (link.port) text += ":" + std::to_string(*link.port);
  text += link.path;
  if (query) text += "?" + *query;
  const auto hash = link.text.find('#');
  if (hash != std::string::npos) text += link.text.substr(hash);
  return text;
}

// Tries the path first, then the query: "/file/d/AbC/view" gives "AbC", and so does "?id=AbC". The
// path must not be empty, since `substr(1)` would throw.
std::optional<std::string> drive_file_id(const net::AdmittedLink& link) {
  auto segments = split(std::string_view(link.path).substr(1), '/');
  if (segments.size() >= 3 && segments[0] == "file" && segments[1] == "d") return std::string(segments[2]);
  if (!link.query) return std::nullopt;
  for (auto pair : split(*link.query, '&')) {
    const auto eq = pair.find('=');
    if (net::percent_decode(pair.substr(0, eq), true) != "id") continue;
    // The first "id" decides, even when it is empty or does not decode; later ones are not looked
    // at.
    return eq == std::string_view::npos ? std::string() : net::percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

}  // namespace

std::string stock_file_name(std::string_view stem, std::string_view extension) {
  std::string name = map_name(stem, kStemChars);
  if (name.find_first_not_of('_') == std::string::npos) name = "file";
  const std::string ext = map_name(ascii_lower(extension), kExtensionChars);
  return ext.empty() ? name : name + "." + ext;
}

std::optional<std::string> sniff_media_kind(std::string_view b) {
  if (b.size() < 2) return std::nullopt;
  // The mark sits at offset 4 and the brand after it. A brand other than these two, or one cut
  // short, counts as mp4.
  if (b.size() >= 8 && at(b, 4, "ftyp")) {
    if (at(b, 8, "qt  ")) return "mov";
    if (at(b, 8, "M4A ")) return "m4a";
    return "mp4";
  }
  if (b.size() >= 12 && at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "wav";
  if (at(b, 0, "ID3")) return "mp3";
  // A JPEG also begins with FF, but its second byte D8 is below E0, so it passes on to its own
  // test further down.
  if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) >= 0xE0) return "mp3";
  if (at(b, 0, "\x1A\x45\xDF\xA3")) return "mkv";
  if (at(b, 0, "OggS")) return "ogg";
  if (at(b, 0, "fLaC")) return "flac";
  if (b.size() >= 12 && at(b, 0, "FORM") && at(b, 8, "AIFF")) return "aiff";
  if (at(b, 0, "\x89PNG")) return "png";
  if (at(b, 0, "\xFF\xD8\xFF")) return "jpg";
  if (at(b, 0, "GIF8")) return "gif";
  if (b.size() >= 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "webp";
  return std::nullopt;
}

bool is_refused_page_service(std::string_view host) {
  for (const auto& domain : link_services().refused_page_domains) {
    if (net::host_matches(host, domain)) return true;
  }
  return false;
}

Result<net::AdmittedLink> direct_download_link(const net::AdmittedLink& link) {
  const auto& services = link_services();
  if (net::host_matches(link.host, services.dropbox_domain)) {
    std::string query;
    if (link.query) {
      // Every "dl" pair is dropped before the new one is added, so the address carries just one:
      // "a=1&dl=0" becomes "a=1&dl=1".
      for (auto pair : split(*link.query, '&')) {
        if (pair.empty()) continue;
        if (net::percent_decode(pair.substr(0, pair.find('=')), true) == "dl") continue;
        query += std::string(pair) + "&";
      }
    }
    query += "dl=1";
    return net::check_external_link(link_text(link, query));
  }
  if (link.host == services.drive_host) {
    const auto id = drive_file_id(link);
    if (!id || id->empty()) return link;
    // The id goes into the new query without escaping, so a character such as "&" would start
    // another parameter. An id with other characters leaves the link as it was.
    for (char c : *id) {
      if (!ascii_alnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return link;
    }
    auto direct = net::check_external_link(services.drive_origin + "/uc?export=download&id=" + *id);
    if (!direct.ok()) return net::link_not_allowed();
    return direct;
  }
  return link;
}

std::string link_digest(std::string_view text) { return sha256_hex(text).substr(0, 24); }

bool under_prefix(std::string_view text, std::string_view prefix) {
  // An empty prefix matches nothing, so a blank setting opens no address; it also keeps `back()`
  // below valid.
  if (prefix.empty() || text.substr(0, prefix.size()) != prefix) return false;
  if (prefix.back() == '/') return true;
  if (text.size() == prefix.size()) return true;
  // "/api/stock" covers "/api/stock/x" and "/api/stock?q=1" but not "/api/stocks".
  const char next = text[prefix.size()];
  return next == '/' || next == '?';
}

namespace {

// Whether a path, with its percent-escapes decoded, holds nothing a server
// could read as a step to elsewhere.
bool plain_path(std::string_view path) {
  // A path whose escapes do not decode is no plain path.
  const auto decoded = net::percent_decode(path);
  if (!decoded) return false;
  // The length is given because a NUL would otherwise end the literal after the backslash.
  if (decoded->find_first_of(std::string_view("\\\0", 2)) != std::string::npos) return false;
  for (auto segment : split(*decoded, '/')) {
    if (segment == "." || segment == "..") return false;
  }
  return true;
}

}  // namespace

bool json_link_allowed(const net::AdmittedLink& link, const std::vector<std::string>& prefixes) {
  // The prefixes are compared with the text as written, escapes included, so the decoded path
  // needs this test of its own.
  if (!plain_path(link.path)) return false;
  for (const auto& prefix : prefixes) {
    if (under_prefix(link.text, prefix)) return true;
  }
  return false;
}

std::vector<std::string> json_prefixes() {
  const auto& config = service_config();
  return {config.site_url + "/api/stock", config.fontsource_api, config.release_api};
}

}  // namespace fennlow
