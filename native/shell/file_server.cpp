#include "shell/file_server.h"

#include <sys/stat.h>

#include <fstream>
#include <unordered_map>

#include "core/random.h"
#include "shell/byte_range.h"

namespace fennlow {

namespace http = net::http;

namespace {

constexpr std::string_view kPrefix = "/file/";

}  // namespace

std::optional<std::string> base64url_decode(std::string_view text) {
  while (text.ends_with('=')) text.remove_suffix(1);
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '-') {
      v = 62;
    } else if (c == '_') {
      v = 63;
    } else {
      return std::nullopt;
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone trailing character
  return out;
}

std::string file_content_type(const std::filesystem::path& path) {
  static const std::unordered_map<std::string, const char*> types = {
      {"mp4", "video/mp4"},   {"m4v", "video/mp4"},        {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"avi", "video/x-msvideo"}, {"mts", "video/mp2t"}, {"m2ts", "video/mp2t"},
      {"mpg", "video/mpeg"},  {"mpeg", "video/mpeg"},      {"3gp", "video/3gpp"},      {"ogv", "video/ogg"},
      {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},        {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
      {"ogg", "audio/ogg"},   {"opus", "audio/ogg"},       {"flac", "audio/flac"},     {"aif", "audio/aiff"},
      {"aiff", "audio/aiff"}, {"png", "image/png"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"webp", "image/webp"},      {"svg", "image/svg+xml"},   {"bmp", "image/bmp"},
      {"avif", "image/avif"}, {"json", "application/json"}, {"txt", "text/plain"},      {"srt", "text/plain"},
      {"vtt", "text/vtt"},    {"cube", "text/plain"},      {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  };
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

LocalFileServer::LocalFileServer(Runtime& runtime, ReadCheck check_read, std::string token, std::string page_origin)
    : runtime_(runtime), check_read_(std::move(check_read)), token_(std::move(token)), origin_(std::move(page_origin)) {
  net::Handler handler;
  handler.on_head = [this](const net::RequestHead& head, uint64_t& limit) { return on_head(head, limit); };
  handler.on_request = [this](net::Request req, std::shared_ptr<net::Exchange> ex) {
    on_request(std::move(req), std::move(ex));
  };
  server_ = std::make_unique<net::HttpServer>(runtime.io(), std::move(handler));
}

boost::system::error_code LocalFileServer::listen() { return server_->listen(0); }

std::string LocalFileServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(kPrefix) + token_ + "/";
}

net::Response LocalFileServer::with_cors(net::Response r) const {
  r.set(http::field::access_control_allow_origin, origin_);
  r.set(http::field::access_control_expose_headers, "Content-Range, Content-Length, Accept-Ranges");
  r.set(http::field::vary, "Origin");
  return r;
}

std::optional<net::Response> LocalFileServer::on_head(const net::RequestHead& head, uint64_t& body_limit) {
  body_limit = 0;
  const std::string_view target = head.target();
  // Refused before anything else: the address must carry this run's token.
  const std::string_view rest = target.starts_with(kPrefix) ? target.substr(kPrefix.size()) : std::string_view();
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || !constant_time_equal(std::string(rest.substr(0, slash)), token_)) {
    return net::make_response(http::status::not_found, "Not found.", "text/plain", head.version());
  }
  if (head.method() == http::verb::options) {
    auto r = with_cors(net::make_response(http::status::no_content, "", "text/plain", head.version()));
    r.set(http::field::access_control_allow_methods, "GET");
    r.set(http::field::access_control_allow_headers, "Range");
    return r;
  }
  if (head.method() != http::verb::get) {
    return with_cors(net::make_response(http::status::method_not_allowed, "Use GET.", "text/plain", head.version()));
  }
  return std::nullopt;
}

void LocalFileServer::on_request(net::Request req, std::shared_ptr<net::Exchange> ex) {
  std::string_view target = req.target();
  target = target.substr(kPrefix.size() + token_.size() + 1);
  target = target.substr(0, target.find('?'));
  auto path = base64url_decode(target);
  if (!path) return ex->respond(with_cors(net::make_response(http::status::not_found, "Not found.", "text/plain")));
  std::optional<std::string> range;
  if (auto it = req.find(http::field::range); it != req.end()) range = std::string(it->value());
  // Canonical paths and reads wait on the disk: the blocking pool does them.
  runtime_.spawn_blocking([this, ex, path = std::move(*path), range, version = req.version()] {
    ex->respond(with_cors(answer(path, range, version)));
  });
}

net::Response LocalFileServer::answer(const std::string& path_text, std::optional<std::string> range, unsigned version) {
  auto checked = check_read_(path_text);
  if (!checked.ok()) {
    const bool missing = checked.error().kind == ErrorKind::NotFound;
    return net::make_response(missing ? http::status::not_found : http::status::forbidden,
                              user_message(checked.error()), "text/plain", version);
  }
  const std::filesystem::path& file = checked.value();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return net::make_response(http::status::not_found, user_message(AppError::not_found()), "text/plain", version);
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const RangeDecision d = decide_byte_range(range, size);
  if (d.kind == RangeKind::Unsatisfiable) {
    auto r = net::make_response(http::status::range_not_satisfiable, "", "text/plain", version);
    r.set(http::field::content_range, "bytes */" + std::to_string(size));
    return r;
  }
  ByteRange r{0, size == 0 ? 0 : size - 1};
  bool partial = d.kind == RangeKind::Partial;
  if (partial) r = d.range;
  if (size > 0 && r.length() > (partial ? kLargestAnswer : kLargestWhole)) {
    // A long range, or a whole big file, is answered in part; the reader asks on.
    r.last = r.first + (partial ? kLargestAnswer : kLargestWhole) - 1;
    partial = true;
  }
  net::Response res{partial ? http::status::partial_content : http::status::ok, version};
  res.set(http::field::content_type, file_content_type(file));
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::cache_control, "no-store");
  if (partial) {
    res.set(http::field::content_range,
            "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" + std::to_string(size));
  }
  if (size == 0) return res;
  std::ifstream in(file, std::ios::binary);
  res.body().resize(r.length());
  in.seekg(static_cast<std::streamoff>(r.first));
  if (!in.read(res.body().data(), static_cast<std::streamsize>(r.length()))) {
    return net::make_response(http::status::internal_server_error, user_message(AppError::io("other error")),
                              "text/plain", version);
  }
  return res;
}

}  // namespace fennlow
