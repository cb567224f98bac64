#pragma once
// A local file as one in-memory HTTP answer with a single byte range, for the
// transports that cannot stream from a descriptor (the desktop shell's own
// file scheme, the headless host's file URLs). Ranges and content types are
// read as the loopback file server reads them.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "net/file_server.h"
#include "net/http_server.h"

namespace fennlow::net {

// A response for a file: 200 whole, 206 for a range (at most `max_range`
// bytes of it), 416 when unsatisfiable, HEAD without a body.
Response file_response(const std::filesystem::path& path, const RequestHead& head, std::string_view content_type,
                       uint64_t max_range = 16 * 1024 * 1024, uint64_t max_whole = 64 * 1024 * 1024);

// The answer for a local file named by base64url of its UTF-8 path: refusals
// as 403 or 404 with the sentence for the user, else the file or the asked
// range, typed by the path's extension.
Response file_url_response(const FilePathCheck& check, std::string_view encoded_path, const RequestHead& head,
                           uint64_t max_range);

}  // namespace fennlow::net
