#pragma once
// The rules of link and stock downloads that need no network: file names,
// what a file's first bytes say it is, share links made direct, and which
// addresses the JSON fetch may read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/result.h"
#include "net/external_link.h"

namespace fennlow {

// A file-name-safe text: the first 100 characters of the stem with all but
// ASCII letters, digits and "-" as "_" ("file" when nothing is left), and the
// first 8 of the lower-cased extension mapped the same way.
std::string stock_file_name(std::string_view stem, std::string_view extension);

// The media extension that a file's first bytes announce, or none.
std::optional<std::string> sniff_media_kind(std::string_view bytes);

inline constexpr const char* kRefusedPageService =
    "Fennlow can't take video or sound from YouTube, Instagram, X, Facebook or TikTok pages: their terms don't "
    "allow downloading, and the sound usually belongs to someone else. Use a direct link to a file you have the "
    "rights to, or the free music library.";
inline constexpr const char* kNotMediaLink =
    "That link doesn't lead to a video, sound or picture file. If it is a web page, use the file's own link.";

// Whether the host belongs to a page service whose media we do not take.
bool is_refused_page_service(std::string_view host);

// A share link rewritten to its direct download (Dropbox, Google Drive); any
// other link unchanged. A rewritten address that does not pass the link
// check is refused.
Result<net::AdmittedLink> direct_download_link(const net::AdmittedLink& link);

// The lower-case hexadecimal form of the first 12 bytes of the SHA-256 of the text.
std::string link_digest(std::string_view text);

// Whether a normalised address lies under a prefix: a prefix ending with "/"
// is a plain beginning; any other must be followed by the end, "/" or "?".
bool under_prefix(std::string_view text, std::string_view prefix);

// Whether an admitted link may be read by the JSON fetch: under one of the
// prefixes, with a path that means to a server what it says. Its path is read
// as servers read it (percent-escapes decoded, "\" as a separator), and one
// that holds a "." or ".." segment, a "\" or a NUL is refused, so that
// "%2e%2e" or "..\" cannot climb out of a prefix.
bool json_link_allowed(const net::AdmittedLink& link, const std::vector<std::string>& prefixes);

// The prefixes `http_get_json` may read, in order.
std::vector<std::string> json_prefixes();

}  // namespace fennlow
