/*
 * Exercises signature checking and the updater with signed fixture files and a small HTTP server
 * inside the test process. The Minisign test verifies files directly. The Updater tests publish a
 * manifest and a package on FakeReleases, then call check before download, because download works
 * on what the last check found. FakeReleases answers on its own thread from a map guarded by a
 * mutex, so a test can replace a release while the server runs.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "net/http_server.h"
#include "shell/minisign.h"
#include "shell/updater.h"
#include "tests/test_support.h"

using namespace fennlow;
using fennlow::test::read_text;
using fennlow::test::TempDir;
using fennlow::test::write_text;
namespace fs = std::filesystem;

namespace {

const fs::path kData = fennlow::test::source_dir() / "tests/data/minisign";

std::string fixture(const char* name) { return read_text(kData / name); }

std::string base64(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    // The uint8_t casts stop bytes above 127 from being sign-extended over their neighbours.
    const uint32_t n = (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += table[(n >> s) & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=".
  if (i < text.size()) {
    uint32_t n = uint8_t(text[i]) << 16;
    if (i + 1 < text.size()) n |= uint8_t(text[i + 1]) << 8;
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < text.size() ? table[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

TEST(Minisign, AcceptsTheSignedFileAndNothingElse) {
  TempDir dir;
  const MinisignKey key = parse_minisign_key(fixture("test.pub")).value();
  // The configuration carries the key file as base64; that form reads the same.
  const MinisignKey from_config = parse_minisign_key(base64(fixture("test.pub"))).value();
  EXPECT_EQ(key.public_key, from_config.public_key);
  EXPECT_EQ(key.key_id, from_config.key_id);

  const std::string sig = fixture("update.bin.minisig");
  EXPECT_TRUE(minisign_verify_file(key, sig, kData / "update.bin").ok());
  EXPECT_TRUE(minisign_verify_file(key, base64(sig), kData / "update.bin").ok());
  // The older kind signs the file itself rather than its hash.
  EXPECT_TRUE(minisign_verify_file(key, fixture("legacy.bin.minisig"), kData / "legacy.bin").ok());

  std::string changed = fixture("update.bin");
  // Flips a single bit, so the size stays the same and only the content can give the change away.
  changed[0] ^= 1;
  write_text(dir / "changed.bin", changed);
  std::string comment = sig;
  // Both texts are 13 characters long. If the fixture's comment lacked this version, find would
  // give npos and replace would throw.
  comment.replace(comment.find("fennlow 1.5.0"), 13, "fennlow 9.9.9");
  struct Case {
    const char* what;
    MinisignKey key;
    std::string signature;
    fs::path file;
  };
  const Case refused[] = {
      {"a changed file", key, sig, dir / "changed.bin"},
      {"another key", parse_minisign_key(fixture("other.pub")).value(), sig, kData / "update.bin"},
      {"a changed trusted comment", key, comment, kData / "update.bin"},
      {"a signature of another file", key, fixture("legacy.bin.minisig"), dir / "changed.bin"},
      {"no signature", key, "", kData / "update.bin"},
      {"a malformed signature", key, "untrusted comment: x\nnot base64\ntrusted comment: y\nzz\n",
       kData / "update.bin"},
  };
  // All refusals must look alike to the caller: the same error kind and the same opening of the
  // message, whatever was wrong.
  for (const auto& c : refused) {
    auto r = minisign_verify_file(c.key, c.signature, c.file);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, ErrorKind::Invalid) << c.what;
    EXPECT_TRUE(user_message(r.error()).starts_with("The update's signature is not valid")) << c.what;
  }
  // Four base64 characters with one pad hold just two bytes, too few for a key.
  EXPECT_FALSE(parse_minisign_key("RWQ=").ok());
  EXPECT_FALSE(parse_minisign_key("").ok());
}

TEST(Updater, VersionsAndAddresses) {
  EXPECT_TRUE(is_newer_version("1.5.0", "1.4.0"));
  EXPECT_TRUE(is_newer_version("v1.4.1", "1.4.0"));
  // The parts compare as numbers: as text "1.10.0" would sort before "1.9.0".
  EXPECT_TRUE(is_newer_version("1.10.0", "1.9.0"));
  // A pre-release ranks below the release of the same number.
  EXPECT_TRUE(is_newer_version("1.4.0", "1.4.0-beta.2"));
  EXPECT_FALSE(is_newer_version("1.4.0", "1.4.0"));
  EXPECT_FALSE(is_newer_version("1.3.9", "1.4.0"));
  EXPECT_FALSE(is_newer_version("1.5.0-rc.1", "1.5.0"));
  // Two parts do not make a version, so this is refused although 2 is greater than 1.
  EXPECT_FALSE(is_newer_version("2.0", "1.4.0"));
  EXPECT_FALSE(is_newer_version("banana", "1.4.0"));

  EXPECT_TRUE(update_url_allowed("https://example.com/latest.json"));
  EXPECT_TRUE(update_url_allowed("http://127.0.0.1:8080/latest.json"));
  EXPECT_FALSE(update_url_allowed("http://example.com/latest.json"));
  // The host only begins with the loopback address, so a prefix comparison would wrongly let it
  // through.
  EXPECT_FALSE(update_url_allowed("http://127.0.0.1.example.com/x"));
  EXPECT_FALSE(update_url_allowed("file:///tmp/latest.json"));
  EXPECT_FALSE(update_url_allowed("https://"));
}

namespace {

// A release server of our own on 127.0.0.1 with fixed answers by path.
class FakeReleases {
 public:
  // The work guard keeps io_.run() from returning while no request is pending.
  FakeReleases() : work_(boost::asio::make_work_guard(io_)) {
    net::Handler h;
    h.on_head = [](const net::RequestHead&, uint64_t&) { return std::optional<net::Response>(); };
    h.on_request = [this](net::Request req, std::shared_ptr<net::Exchange> ex) {
      // The handler runs on thread_ while put is called from the test's thread.
      std::lock_guard lock(m_);
      auto it = files_.find(std::string(req.target()));
      if (it == files_.end()) return ex->respond(net::make_response(net::http::status::not_found, "no", "text/plain"));
      ex->respond(net::make_response(net::http::status::ok, it->second, "application/octet-stream"));
    };
    server_ = std::make_unique<net::HttpServer>(io_, std::move(h));
    // Port 0 asks the system for a free port, so url() gives a usable address only after this
    // call.
    EXPECT_FALSE(server_->listen(0));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FakeReleases() {
    server_->stop();
    work_.reset();
    io_.stop();
    // The thread uses io_ and files_, so it must have ended before the members are destroyed.
    thread_.join();
  }
  void put(const std::string& path, std::string body) {
    std::lock_guard lock(m_);
    files_[path] = std::move(body);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // The signature is that of update.bin whatever package is passed, so publishing other bytes
  // makes a release that must fail verification. The package is stored before the manifest that
  // points to it.
  void publish(const std::string& version, const std::string& package) {
    put("/pkg", package);
    Json manifest{{"version", version},
                  {"notes", "Faster export"},
                  {"pub_date", "2025-03-01T10:00:00Z"},
                  {"platforms",
                   {{kUpdatePlatform, {{"url", url("/pkg")}, {"signature", base64(fixture("update.bin.minisig"))}}}}}};
    put("/latest.json", manifest.dump());
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
  std::mutex m_;
  std::map<std::string, std::string> files_;
};

}  // namespace

TEST(Updater, ChecksDownloadsAndVerifiesAgainstAFakeReleaseServer) {
  FakeReleases releases;
  TempDir dir;
  const std::string key = base64(fixture("test.pub"));
  releases.publish("1.5.0", fixture("update.bin"));
  Updater updater({releases.url("/latest.json")}, key, "1.4.0", dir / "updates");

  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << user_message(found.error());
  ASSERT_TRUE(found.value());
  EXPECT_EQ(found.value()->to_json(), (Json{{"version", "1.5.0"},
                                            {"currentVersion", "1.4.0"},
                                            {"date", "2025-03-01T10:00:00Z"},
                                            {"body", "Faster export"}}));
  auto file = updater.download();
  ASSERT_TRUE(file.ok()) << user_message(file.error());
  EXPECT_EQ(read_text(file.value()), fixture("update.bin"));
  // Installing is not offered here; the page shows its own failure message.
  auto installed = updater.install();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error().kind, ErrorKind::Platform);

  // A package that does not match its signature is thrown away.
  std::string changed = fixture("update.bin");
  changed.back() ^= 1;
  releases.publish("1.5.1", changed);
  // The check reads only the manifest and still succeeds; the mismatch shows once the package is
  // downloaded.
  ASSERT_TRUE(updater.check().ok());
  auto refused = updater.download();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(user_message(refused.error()).starts_with("The update's signature is not valid"));
  // Neither the finished name nor the partial one may be left behind.
  EXPECT_FALSE(fs::exists(dir / "updates/fennlow-1.5.1.update"));
  EXPECT_FALSE(fs::exists(dir / "updates/fennlow-1.5.1.update.part"));
  EXPECT_FALSE(updater.install().ok());

  // Nothing newer: no update.
  releases.publish("1.4.0", fixture("update.bin"));
  auto none = updater.check();
  ASSERT_TRUE(none.ok());
  // Being up to date is a successful check with an empty value, not an error. The download after
  // it must fail, so the 1.5.1 found earlier is not carried over.
  EXPECT_FALSE(none.value());
  EXPECT_FALSE(updater.download().ok());
}

TEST(Updater, RefusesWithoutAKeyOrAGoodManifest) {
  FakeReleases releases;
  TempDir dir;
  releases.publish("1.5.0", fixture("update.bin"));
  // The release itself is good, which leaves the empty key as the reason for the refusal.
  Updater keyless({releases.url("/latest.json")}, "", "1.4.0", dir.path());
  auto r = keyless.check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::NotSetUp);

  const std::string key = base64(fixture("test.pub"));
  releases.put("/broken.json", "{not json");
  // Well-formed JSON with a newer version, but its only entry is for another platform.
  releases.put(
      "/other.json",
      Json{{"version", "1.5.0"}, {"platforms", {{"windows-x86_64", {{"url", "x"}, {"signature", "y"}}}}}}.dump());
  releases.put("/plain.json",
               Json{{"version", "1.5.0"},
                    {"platforms", {{kUpdatePlatform, {{"url", "http://example.com/pkg"}, {"signature", "y"}}}}}}
                   .dump());
  // Nothing was put at /missing.json, so the server answers 404 there.
  for (const char* path : {"/broken.json", "/other.json", "/missing.json"}) {
    Updater u({releases.url(path)}, key, "1.4.0", dir.path());
    EXPECT_FALSE(u.check().ok()) << path;
  }
  // A package outside https is never fetched.
  Updater plain({releases.url("/plain.json")}, key, "1.4.0", dir.path());
  // The check accepts this manifest; the package's address is judged by download, before the
  // made-up signature could matter.
  ASSERT_TRUE(plain.check().ok());
  auto d = plain.download();
  ASSERT_FALSE(d.ok());
  EXPECT_NE(user_message(d.error()).find("not allowed"), std::string::npos);
}
