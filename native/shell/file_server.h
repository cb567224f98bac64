#pragma once
// Local files for the desktop page over loopback HTTP. WebKitGTK's media
// player cannot read our own schemes, so the shell's URL for a local file is
//   http://127.0.0.1:PORT/file/TOKEN/<base64url of the UTF-8 path, no padding>
// answered with single byte ranges, within the path scope, to the page's
// origin only. The token is per run and compared in constant time.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime.h"
#include "core/result.h"
#include "net/http_server.h"

namespace fennlow {

// Base64url (with or without padding) back to bytes; nothing for other text.
std::optional<std::string> base64url_decode(std::string_view text);
// The content type of a local file by its extension.
std::string file_content_type(const std::filesystem::path& path);

class LocalFileServer {
 public:
  // `check_read` admits a path text for reading and answers its canonical path.
  using ReadCheck = std::function<Result<std::filesystem::path>(std::string_view)>;
  LocalFileServer(Runtime& runtime, ReadCheck check_read, std::string token, std::string page_origin);
  boost::system::error_code listen();
  // "http://127.0.0.1:PORT/file/TOKEN/"
  std::string base_url() const;

  // The most bytes of one answer to a range; a longer one is answered in part
  // (206) and the reader asks on. A request without a range gets the whole
  // file up to the second limit.
  static constexpr uint64_t kLargestAnswer = 8ull * 1024 * 1024;
  static constexpr uint64_t kLargestWhole = 256ull * 1024 * 1024;

 private:
  std::optional<net::Response> on_head(const net::RequestHead& head, uint64_t& body_limit);
  void on_request(net::Request req, std::shared_ptr<net::Exchange> ex);
  net::Response answer(const std::string& path_text, std::optional<std::string> range, unsigned version);
  net::Response with_cors(net::Response r) const;

  Runtime& runtime_;
  ReadCheck check_read_;
  std::string token_;
  std::string origin_;
  std::unique_ptr<net::HttpServer> server_;
};

}  // namespace fennlow
