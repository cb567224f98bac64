#pragma once
// A plain download routine for the font catalogue's files, on libcurl: only
// https, only public addresses (checked on every connection, redirects
// included), a stall limit, a size limit, and a working file that takes the
// final name only when complete.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace fennlow {

struct PlainDownloadOptions {
  // Test servers of our own on 127.0.0.1, over plain http; never in the program.
  bool allow_loopback = false;
  long stall_seconds = 30;
};

// "That link isn't allowed." for an address that is not an external link;
// `network`; "The download didn't finish."; "The download didn't start (N).";
// `too_big`; `io`.
Status plain_download(const std::string& url, const std::filesystem::path& destination, uint64_t limit,
                      const PlainDownloadOptions& options = {});

// Whether an address is one that anyone on the internet could reach: not
// loopback, private, link-local, multicast, reserved or a mapped form of those.
bool is_public_address(const std::string& ip);

}  // namespace fennlow
