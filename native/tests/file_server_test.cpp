#include <gtest/gtest.h>

#include "core/path_scope.h"
#include "shell/file_server.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::http_request;
using fennlow::test::TempDir;
using fennlow::test::write_text;

namespace {

std::string b64url(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (const unsigned char c : text) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += table[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += table[(acc << (6 - bits)) & 63];
  return out;
}

struct Served {
  Served() {
    root = canonicalize_clean(dir.path()).value();
    scope.add_root(root / "media");
    scope.set_private_folders(root / "media", root / "webview");
    server = std::make_unique<LocalFileServer>(
        runtime, [this](std::string_view t) { return scope.check_read_path(t); }, "TOKEN123", "fennlow://localhost");
    EXPECT_FALSE(server->listen());
    port = static_cast<uint16_t>(std::stoi(server->base_url().substr(17)));
  }
  std::string target(const std::filesystem::path& p, const std::string& token = "TOKEN123") {
    return "/file/" + token + "/" + b64url(p.string());
  }
  TempDir dir;
  std::filesystem::path root;
  PathScope scope;
  Runtime runtime;
  std::unique_ptr<LocalFileServer> server;
  uint16_t port = 0;
};

}  // namespace

TEST(LocalFileServer, Base64urlAndTypes) {
  EXPECT_EQ(base64url_decode(b64url("/home/a/Café clip.mp4")), "/home/a/Café clip.mp4");
  EXPECT_EQ(base64url_decode("L3g"), "/x");
  EXPECT_EQ(base64url_decode("L3g="), "/x");
  EXPECT_FALSE(base64url_decode("L3g+"));
  EXPECT_FALSE(base64url_decode("L"));
  EXPECT_EQ(file_content_type("/a/b.MP4"), "video/mp4");
  EXPECT_EQ(file_content_type("/a/b.webm"), "video/webm");
  EXPECT_EQ(file_content_type("/a/b"), "application/octet-stream");
}

TEST(LocalFileServer, ServesRangesOfFilesInScopeToThePage) {
  Served s;
  write_text(s.root / "media/clip.mp4", "0123456789");
  auto whole = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["content-type"], "video/mp4");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["access-control-allow-origin"], "fennlow://localhost");

  auto part = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"), {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "2345");
  EXPECT_EQ(part.headers["content-range"], "bytes 2-5/10");
  auto past = http_request(s.port, "GET", s.target(s.root / "media/clip.mp4"), {{"Range", "bytes=10-"}});
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.headers["content-range"], "bytes */10");

  auto preflight = http_request(s.port, "OPTIONS", s.target(s.root / "media/clip.mp4"));
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.headers["access-control-allow-headers"], "Range");
}

TEST(LocalFileServer, LongRangesAreAnsweredInPart) {
  Served s;
  std::string big(LocalFileServer::kLargestAnswer + 100, 'x');
  big.back() = 'y';
  write_text(s.root / "media/big.mov", big);
  auto first = http_request(s.port, "GET", s.target(s.root / "media/big.mov"), {{"Range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), LocalFileServer::kLargestAnswer);
  EXPECT_EQ(first.headers["content-range"], "bytes 0-" + std::to_string(LocalFileServer::kLargestAnswer - 1) + "/" +
                                                std::to_string(big.size()));
  auto rest = http_request(s.port, "GET", s.target(s.root / "media/big.mov"),
                           {{"Range", "bytes=" + std::to_string(LocalFileServer::kLargestAnswer) + "-"}});
  EXPECT_EQ(rest.status, 206);
  EXPECT_EQ(rest.body.size(), 100u);
  EXPECT_EQ(rest.body.back(), 'y');
}

TEST(LocalFileServer, RefusesWrongTokensAndFilesOutsideTheScope) {
  Served s;
  write_text(s.root / "media/clip.mp4", "0123456789");
  write_text(s.root / "media/settings.json", "{}");
  write_text(s.root / "elsewhere.mp4", "x");
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {s.target(s.root / "media/clip.mp4", "WRONG"), 404},
      {"/file/TOKEN123", 404},
      {"/other/TOKEN123/" + b64url((s.root / "media/clip.mp4").string()), 404},
      {s.target(s.root / "elsewhere.mp4"), 403},
      {s.target(s.root / "media/settings.json"), 403},  // a state file, never served
      {s.target(s.root / "media/missing.mp4"), 404},
      {s.target(s.root / "media/../elsewhere.mp4"), 403},
      {"/file/TOKEN123/%%%", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_request(s.port, "GET", c.target).status, c.status) << c.target;
  }
  EXPECT_EQ(http_request(s.port, "POST", s.target(s.root / "media/clip.mp4"), {}, "x").status, 405);
}
