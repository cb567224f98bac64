#include <gtest/gtest.h>

#include "base/base64.h"
#include "core/path_scope.h"
#include "shell/file_server.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::http_request;
using fennlow::test::TempDir;
using fennlow::test::write_text;

namespace {

struct Served {
  Served() {
    root = canonicalize_clean(dir.path()).value();
    // The cache folder is the asset root; the data folder's state files are never served.
    scope.set_asset_root(root / "media");
    scope.set_private_folders(root / "media", root / "webview");
    server = std::make_unique<LocalFileServer>(
        runtime, [this](std::string_view t) { return scope.check_asset_path(t); }, "TOKEN123", "fennlow://localhost");
    EXPECT_FALSE(server->listen());
    port = static_cast<uint16_t>(std::stoi(server->base_url().substr(17)));
  }
  std::string target(const std::filesystem::path& p, const std::string& token = "TOKEN123") {
    return "/file/" + token + "/" + base64url_encode(p.string());
  }
  TempDir dir;
  std::filesystem::path root;
  PathScope scope;
  Runtime runtime;
  std::unique_ptr<LocalFileServer> server;
  uint16_t port = 0;
};

}  // namespace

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

  // A granted file outside the cache folder is served too.
  write_text(s.root / "elsewhere/granted.png", "png");
  ASSERT_TRUE(s.scope.allow_read_path(s.root / "elsewhere/granted.png").ok());
  auto granted = http_request(s.port, "GET", s.target(s.root / "elsewhere/granted.png"));
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.headers["content-type"], "image/png");
}

TEST(LocalFileServer, LongRangesAreAnsweredInPart) {
  Served s;
  std::string big(LocalFileServer::kLargestRange + 100, 'x');
  big.back() = 'y';
  write_text(s.root / "media/big.mov", big);
  auto first = http_request(s.port, "GET", s.target(s.root / "media/big.mov"), {{"Range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.body.size(), LocalFileServer::kLargestRange);
  EXPECT_EQ(first.headers["content-range"], "bytes 0-" + std::to_string(LocalFileServer::kLargestRange - 1) + "/" +
                                                std::to_string(big.size()));
  auto rest = http_request(s.port, "GET", s.target(s.root / "media/big.mov"),
                           {{"Range", "bytes=" + std::to_string(LocalFileServer::kLargestRange) + "-"}});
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
      {"/other/TOKEN123/" + base64url_encode((s.root / "media/clip.mp4").string()), 404},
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
  // A big file is only served in ranges.
  write_text(s.root / "media/huge.mp4", std::string(65 * 1024 * 1024, 'x'));
  EXPECT_EQ(http_request(s.port, "GET", s.target(s.root / "media/huge.mp4")).status, 413);
}
