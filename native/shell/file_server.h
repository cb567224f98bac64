#pragma once
// Local files for the desktop page over loopback HTTP. WebKitGTK's media
// player cannot read our own schemes, so the shell's URL for a local file is
//   http://127.0.0.1:PORT/file/TOKEN/<base64url of the UTF-8 path, no padding>
// answered with single byte ranges, within the asset scope (granted files and
// the cache folder), to the page's origin. The token is per run and compared
// in constant time before anything else.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/runtime.h"
#include "net/http_server.h"

namespace fennlow {

class LocalFileServer {
 public:
  // `check` admits a path text and answers its canonical path.
  using PathCheck = std::function<Result<std::filesystem::path>(std::string_view)>;
  LocalFileServer(Runtime& runtime, PathCheck check, std::string token, std::string page_origin);
  boost::system::error_code listen();
  // "http://127.0.0.1:PORT/file/TOKEN/"
  std::string base_url() const;

  // The most bytes of one answer to a range; the reader asks on for the rest.
  static constexpr uint64_t kLargestRange = 8ull * 1024 * 1024;

 private:
  std::optional<net::Response> on_head(const net::RequestHead& head, uint64_t& body_limit);
  void on_request(net::Request req, std::shared_ptr<net::Exchange> ex);
  net::Response with_cors(net::Response r) const;

  Runtime& runtime_;
  PathCheck check_;
  std::string token_;
  std::string origin_;
  std::unique_ptr<net::HttpServer> server_;
};

// The answer for a local file named by the shell's file URL (base64url of its
// path): refusals as 403 or 404 with the sentence for the user, else the file
// or the asked range. Shared by the loopback server and the file scheme.
net::Response local_file_response(const LocalFileServer::PathCheck& check, std::string_view encoded_path,
                                  const net::RequestHead& head, uint64_t largest_range);

}  // namespace fennlow
