// The Drive through the dispatcher, as the page calls it, against our own
// identity provider with a small Drive on the same server: path and id
// checks, the one retry after an expired token, refused answers, headers as
// sent on the wire, and the streamed transfers with their progress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "account/drive.h"
#include "account/tokens.h"
#include "platform/credentials.h"
#include "tests/account_support.h"
#include "tests/harness.h"

namespace fennlow {
namespace {

namespace fs = std::filesystem;
using test::FakeConnection;
using test::FakeRequest;
using test::FakeServices;

// --- pure pieces ------------------------------------------------------------------------

TEST(DrivePaths, EncodesSegmentsAndRefusesTheRest) {
  struct Case {
    std::string path;
    std::optional<std::string> encoded;  // none: refused
  };
  // Slashes stay, since they separate segments; other escapes are percent codes of the bytes, so a
  // space gives %20 and a plus %2B. Refused are empty segments, which covers a leading, doubled or
  // trailing slash, the segments . and .., backslashes, and control characters including those
  // from U+0080 on. The longest path accepted is 512 characters.
  const std::vector<Case> cases = {
      {"a b+c.mp4", "a%20b%2Bc.mp4"},
      {"projects/p1/\xC3\xA9.mov", "projects/p1/%C3%A9.mov"},
      {"x~y*z", "x%7Ey*z"},
      {"projects/p-1/project.fennlow", "projects/p-1/project.fennlow"},
      {"a/\xC2\xA0", "a/%C2%A0"},  // U+00A0 is no control
      {"", std::nullopt},
      {"/abs", std::nullopt},
      {"a//b", std::nullopt},
      {"a/", std::nullopt},
      {"a/./b", std::nullopt},
      {"a/../b", std::nullopt},
      {"..", std::nullopt},
      {"a\\b", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\x7F", std::nullopt},
      {"a\xC2\x85", std::nullopt},  // U+0085
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = encode_drive_path(c.path);
    if (c.encoded) {
      ASSERT_TRUE(got.ok()) << c.path;
      EXPECT_EQ(got.value(), *c.encoded);
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      // One message for all refusals, whichever rule the path broke.
      EXPECT_EQ(got.error(), AppError::invalid("That Drive path isn't allowed.")) << c.path;
    }
  }
  EXPECT_EQ(drive_file_url("a b").value(), "/api/apps/v1/drive/files/a%20b");
}

TEST(DrivePaths, ProjectIdsAndListingPrefixes) {
  // Stricter than a path, because the id becomes the name of a folder in the cache: no dot and no
  // slash, and at most 64 characters.
  for (const auto& [id, ok] : std::vector<std::pair<std::string, bool>>{{std::string(64, 'a'), true},
                                                                        {"p-1_X", true},
                                                                        {std::string(65, 'a'), false},
                                                                        {"", false},
                                                                        {"a.b", false},
                                                                        {"a/b", false}}) {
    EXPECT_EQ(check_project_id(id).ok(), ok) << id;
    if (!ok) {
      EXPECT_EQ(check_project_id(id).error().kind, ErrorKind::BadProject);
    }
  }
  EXPECT_EQ(encode_drive_prefix("").value(), "");
  // A prefix goes into the query, so it is form encoded: the space becomes a plus and slashes are
  // escaped. Slashes at either end are fine here, unlike in a path.
  EXPECT_EQ(encode_drive_prefix("/my files/").value(), "%2Fmy+files%2F");
  // Two dots are refused even inside a name.
  EXPECT_FALSE(encode_drive_prefix("a..b").ok());
}

TEST(DriveErrors, MapsRefusedAnswers) {
  struct Case {
    long status;
    Json body;
    AppError error;
  };
  const std::string long_text(300, 'x');
  // Five statuses have a kind of their own. The rest become a server error whose text is the
  // error_description, else the error, else the status number. An error that is not a string is
  // passed over, so 502 with the number 7 reads "502". Text is cut after 120 characters.
  const std::vector<Case> cases = {
      {401, nullptr, AppError::of(ErrorKind::SignedOut)},
      {404, nullptr, AppError::not_found()},
      {412, nullptr, AppError::of(ErrorKind::Conflict)},
      {413, nullptr, AppError::of(ErrorKind::TooBig)},
      {507, nullptr, AppError::of(ErrorKind::DriveFull)},
      {500, Json{{"error", "busy"}}, AppError::of(ErrorKind::Server, "busy")},
      {500, Json{{"error", "busy"}, {"error_description", "Too busy"}}, AppError::of(ErrorKind::Server, "Too busy")},
      {500, nullptr, AppError::of(ErrorKind::Server, "500")},
      {502, Json{{"error", 7}}, AppError::of(ErrorKind::Server, "502")},
      {500, Json{{"error", ""}}, AppError::of(ErrorKind::Server, "")},
      {500, Json{{"error_description", long_text}}, AppError::of(ErrorKind::Server, std::string(120, 'x'))},
  };
  for (const auto& c : cases) EXPECT_EQ(map_api_error(c.status, c.body), c.error) << c.status << c.body.dump();
}

// --- the Drive on our own server ------------------------------------------------------------

struct StoredFile {
  std::string bytes;
  // Kept with its quotes, as it stands in the header, since If-Match is compared with it character
  // by character.
  std::string etag;
};

// A small Drive: files with etags, If-Match, listing, usage, forced statuses,
// expired tokens, stalls and long streamed answers.
class FakeDrive {
 public:
  explicit FakeDrive(FakeServices& services) : services_(services) {
    // Hangs this Drive onto the server that also plays the identity provider, so tokens and files
    // come from one address.
    services.more = [this](const FakeRequest& r, FakeConnection& c) { return route(r, c); };
  }

  // Guards the fields below while a request is answered. It is let go only before a stalled or
  // endless answer.
  std::mutex m;
  std::map<std::string, StoredFile> files;  // by decoded... the encoded path as sent
  std::vector<FakeRequest> seen;            // Drive requests in order
  int refuse_tokens = 0;                    // answer 401 to this many requests
  std::optional<int> forced_status;         // answer every file request with it
  std::string forced_body;
  std::string extra_headers;  // added to file answers
  bool stall = false;         // answer the head, then nothing
  bool no_length = false;     // stream file answers without a length
  uint64_t endless = 0;       // stream this many zero bytes instead
  // Only counts up, so each save gets a new etag, \"e1\" then \"e2\", even when the text is the
  // same.
  int serial = 0;

  std::vector<FakeRequest> requests() {
    std::lock_guard lock(m);
    return seen;
  }

 private:
  // Finds the header in a lower-case copy but cuts the value from the original, so its case is
  // kept. Lowering byte by byte leaves positions equal. The name must be given in lower case. The
  // 3 skips the line break before the name and the colon after it: for if-match found at 40, the
  // value is looked for from 51. A missing header gives an empty text.
  static std::string header_of(const FakeRequest& r, const std::string& name) {
    std::string lower;
    for (char ch : r.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    const auto start = r.head.find_first_not_of(' ', at + name.size() + 3);
    return r.head.substr(start, r.head.find("\r\n", start) - start);
  }

  // False means the target is not the Drive's and is left to the caller; true means an answer has
  // been sent.
  bool route(const FakeRequest& r, FakeConnection& c) {
    if (!r.target.starts_with("/api/apps/v1/drive/")) return false;
    std::unique_lock lock(m);
    // Noted before any check, so refused requests count too. The tests on retries and on sending
    // nothing depend on this.
    seen.push_back(r);
    // Only the start of the token is checked. An expired token is played by refuse_tokens, not by
    // remembering old ones.
    if (header_of(r, "authorization").rfind("Bearer id-a", 0) != 0) {
      c.answer(401, "");
      return true;
    }
    if (refuse_tokens > 0) {
      --refuse_tokens;
      c.answer(401, "");
      return true;
    }
    // Comes after the token checks but before the target is looked at, so listing and usage would
    // get the forced answer as well.
    if (forced_status) {
      c.answer(*forced_status, forced_body, extra_headers);
      return true;
    }
    const std::string files_root = "/api/apps/v1/drive/files/";
    if (r.target.starts_with("/api/apps/v1/drive/files?")) {
      Json list = Json::array();
      // The prefix asked for is not applied: the list holds each stored file.
      for (const auto& [path, file] : files) list.push_back(Json{{"path", path}, {"modified", "2026-01-01T00:00:00Z"}});
      c.answer(200, dump_json(Json{{"files", list}}));
      return true;
    }
    if (r.target == "/api/apps/v1/drive/usage") {
      c.answer(200, R"({"used":1,"maxFile":1000})");
      return true;
    }
    if (!r.target.starts_with(files_root)) {
      c.answer(404, "");
      return true;
    }
    // The rest of the target is the key without decoding, so a file with a space in its name would
    // be stored under %20.
    const std::string path = r.target.substr(files_root.size());
    auto it = files.find(path);
    if (r.method == "GET") {
      if (endless > 0 || stall) {
        // Copied while the lock is held, then the lock is released: a stall may last a minute, and
        // the test has to read the requests meanwhile.
        const uint64_t total = endless;
        const bool stalls = stall;
        lock.unlock();
        // No length: only the bytes that arrive count against the limit.
        c.send(stalls ? "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                      : "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        if (stalls) {
          c.send("0123456789");
          c.wait_closed(60000);
          return true;
        }
        const std::string zeros(1 << 20, '\0');
        // Sends blocks of 1 MiB with a smaller last one: 2 GiB and one byte is 2048 full blocks
        // and a single byte. A failed send means the client has hung up, which ends the loop
        // early.
        for (uint64_t sent = 0; sent < total;) {
          const uint64_t n = std::min<uint64_t>(zeros.size(), total - sent);
          if (!c.send(std::string_view(zeros).substr(0, n))) break;
          sent += n;
        }
        return true;
      }
      if (it == files.end()) {
        c.answer(404, "");
        return true;
      }
      if (no_length) {
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n" + extra_headers + "\r\n");
        // Goes out in pieces of 1000 bytes. With no length in the head, the closing connection
        // marks the end.
        for (size_t at = 0; at < it->second.bytes.size(); at += 1000) c.send(it->second.bytes.substr(at, 1000));
        return true;
      }
      c.answer(200, it->second.bytes, "ETag: " + it->second.etag + "\r\n" + extra_headers);
      return true;
    }
    if (r.method == "PUT") {
      const std::string if_match = header_of(r, "if-match");
      // With If-Match a missing file is refused as well, not created. Without the header the file
      // is overwritten whatever its etag.
      if (!if_match.empty() && (it == files.end() || it->second.etag != if_match)) {
        c.answer(412, R"({"error":"precondition"})");
        return true;
      }
      const std::string etag = "\"e" + std::to_string(++serial) + "\"";
      files[path] = StoredFile{r.body, etag};
      c.answer(200, dump_json(Json{{"etag", etag}, {"size", r.body_length}}));
      return true;
    }
    if (r.method == "DELETE") {
      if (it == files.end()) {
        c.answer(404, R"({"error":"gone"})");
        return true;
      }
      files.erase(it);
      c.answer(200, "{}");
      return true;
    }
    c.answer(405, "");
    return true;
  }

  FakeServices& services_;
};

class DriveCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    // Comes before anything reads or stores a credential, so the tests stay out of the computer's
    // own credential store.
    use_memory_credentials(true);
    account = h.states.get<AccountState>();
    ASSERT_TRUE(account);
    // The client id has to be there before the account is pointed at the fake services.
    await_identity_client_id(*account);
    services.point(*account);
    // Signed in: a refresh token the provider will take.
    ASSERT_TRUE(credential_set(account->credential_service, "refresh_token", "id-r-start").ok());
    {
      std::lock_guard lock(services.m);
      services.live_refresh.insert("id-r-start");
    }
    app = h.states.get<AppState>();
  }
  // Runs after a skipped or failed test too. Both settings belong to the whole process and would
  // carry over to the next test.
  void TearDown() override {
    net::set_stall_time(std::chrono::seconds(30));
    use_memory_credentials(false);
  }

  // Gives any kind of reply as the JSON the page would get, so a refusal is an object with code
  // and message that is read like any other answer.
  Json call(const std::string& command, Json args = Json::object()) { return h.call(command, args).wire_json(); }

  // A file granted for reading, as one the user chose.
  fs::path local_file(const std::string& name, uint64_t size) {
    const fs::path p = h.home.path() / name;
    {
      // The inner block closes the stream before the file is used, so its full size is on disk. A
      // size of zero leaves an empty file.
      std::ofstream out(p, std::ios::binary);
      std::string block(64 * 1024, 'v');
      for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
      }
    }
    // Without this grant an upload of the file would be refused as a path that is not allowed.
    EXPECT_TRUE(app->scope.allow_read_path(p).ok());
    return p;
  }

  std::vector<FakeRequest> file_requests() { return drive.requests(); }

  // The order of these members matters: the drive is built from the services and so has to come
  // after them.
  test::BasicHarness<test::EventRecorder> h;
  FakeServices services;
  FakeDrive drive{services};
  std::shared_ptr<AccountState> account;
  std::shared_ptr<AppState> app;
};

TEST_F(DriveCommands, TextFilesGoBothWaysWithTheirEtags) {
  const Json put = call("drive_put_text", {{"path", "projects/p1/project.fennlow"}, {"text", "{\"a\":1}"}});
  ASSERT_TRUE(put.contains("etag")) << put.dump();
  const Json got = call("drive_get_text", {{"path", "projects/p1/project.fennlow"}});
  EXPECT_EQ(got["text"], "{\"a\":1}");
  // The put reads the etag from the JSON answer and the get from the header; both have to give the
  // same text, quotes included, or the next save would meet a false conflict.
  EXPECT_EQ(got["etag"], put["etag"]);

  // A stale etag meets the other computer's save.
  const Json stale =
      call("drive_put_text", {{"path", "projects/p1/project.fennlow"}, {"text", "{}"}, {"ifMatch", "\"old\""}});
  EXPECT_EQ(stale["code"], "conflict");
  EXPECT_EQ(stale["message"], "The Drive copy changed since you last saved.");
  // The etag of the last save is accepted and a new one comes back, which the next save has to
  // use.
  const Json fresh =
      call("drive_put_text", {{"path", "projects/p1/project.fennlow"}, {"text", "{}"}, {"ifMatch", put["etag"]}});
  EXPECT_NE(fresh["etag"], put["etag"]);

  EXPECT_EQ(call("drive_get_text", {{"path", "projects/none"}})["code"], "not_found");
  const Json listing = call("drive_list", {{"prefix", "projects/"}});
  EXPECT_EQ(listing["files"][0]["path"], "projects/p1/project.fennlow");
  EXPECT_EQ(call("drive_usage")["maxFile"], 1000);
  EXPECT_EQ(call("drive_delete", {{"path", "projects/p1/project.fennlow"}})["status"], 200);
  // A delete passes on the server's status and body as they are, so a missing file is a 404 in the
  // answer and not an error, unlike in the get above.
  const Json gone = call("drive_delete", {{"path", "projects/p1/project.fennlow"}});
  EXPECT_EQ(gone, (Json{{"status", 404}, {"body", {{"error", "gone"}}}}));
}

TEST_F(DriveCommands, HeadersReachTheWireAsGivenOrNotAtAll) {
  struct Case {
    Json if_match;  // null: absent
    std::optional<std::string> on_wire;
    std::optional<std::string> code;  // the refusal when nothing is sent
  };
  // A line break inside the value would begin a header of its own on the wire, so such an etag is
  // refused and the request is not sent. Spaces and quotes are fine and arrive unchanged.
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, std::nullopt},
      {"W/\"a b\"", "W/\"a b\"", std::nullopt},
      {"\"x\"\r\nx-evil: 1", std::nullopt, "server"},
      {"\"x\"\nx-evil: 1", std::nullopt, "server"},
      {std::string("\"x\"\0evil", 8), std::nullopt, "server"},
  };
  drive.forced_status = 200;
  drive.forced_body = "";
  for (const auto& c : cases) {
    const size_t before = file_requests().size();
    Json args{{"path", "f.json"}, {"text", "{}"}};
    if (!c.if_match.is_null()) args["ifMatch"] = c.if_match;
    // An explicit null has to behave like a missing argument: no if-match header is sent.
    if (c.if_match.is_null()) args["ifMatch"] = nullptr;
    const Json answer = call("drive_put_text", args);
    const auto sent = file_requests();
    if (c.code) {
      EXPECT_EQ(answer["code"], *c.code) << answer.dump();
      EXPECT_EQ(answer["message"], "Tessarin didn't accept that: bad answer");
      // The count is unchanged, so the value was checked before the connection and not by the
      // server.
      EXPECT_EQ(sent.size(), before) << "nothing is sent";
      continue;
    }
    EXPECT_TRUE(answer.is_null()) << answer.dump();  // an empty answer reads as null
    ASSERT_EQ(sent.size(), before + 1);
    const std::string& head = sent.back().head;
    EXPECT_EQ(head.find("x-evil"), std::string::npos);
    if (c.on_wire) {
      EXPECT_NE(head.find("if-match: " + *c.on_wire + "\r\n"), std::string::npos) << head;
    } else {
      EXPECT_EQ(head.find("if-match"), std::string::npos) << head;
    }
  }
}

TEST_F(DriveCommands, EtagsAndTextsAreReadAsTheyCame) {
  // The byte FF is not valid UTF-8 and becomes U+FFFD, three bytes in the expected text, while the
  // rest of the file is kept.
  drive.files["bad.txt"] = StoredFile{"ok\xFF!", "\"plain\""};
  EXPECT_EQ(call("drive_get_text", {{"path", "bad.txt"}}), (Json{{"text", "ok\xEF\xBF\xBD!"}, {"etag", "\"plain\""}}));
  // An etag with bytes outside ASCII is answered as null, though the file itself is still read.
  drive.files["odd.txt"] = StoredFile{"x", "\"caf\xC3\xA9\""};
  EXPECT_TRUE(call("drive_get_text", {{"path", "odd.txt"}})["etag"].is_null());

  // A put answer without an etag member takes the header's.
  drive.forced_status = 201;
  drive.forced_body = R"({"size":2})";
  drive.extra_headers = "ETag: \"h1\"\r\n";
  EXPECT_EQ(call("drive_put_text", {{"path", "a.json"}, {"text", "{}"}}), (Json{{"size", 2}, {"etag", "\"h1\""}}));
  // A body that is not JSON does not fail a put that succeeded: the answer is then just the etag
  // from the header.
  drive.forced_body = "not json";
  EXPECT_EQ(call("drive_put_text", {{"path", "a.json"}, {"text", "{}"}}), (Json{{"etag", "\"h1\""}}));
  drive.forced_status = 500;
  drive.forced_body = R"({"error":"busy"})";
  // A put reads the refused body and shows its text, while the get below reports only the status.
  EXPECT_EQ(call("drive_put_text", {{"path", "a.json"}, {"text", "{}"}})["message"],
            "Tessarin didn't accept that: busy");
  // The get command does not read a refused body.
  EXPECT_EQ(call("drive_get_text", {{"path", "a.json"}})["message"], "Tessarin didn't accept that: 500");
}

TEST_F(DriveCommands, AnExpiredTokenIsRetriedOnce) {
  drive.files["a.txt"] = StoredFile{"hello", "\"1\""};
  // The first request gets 401 and the second is served, so the page sees the text and no sign of
  // the refusal.
  drive.refuse_tokens = 1;
  EXPECT_EQ(call("drive_get_text", {{"path", "a.txt"}})["text"], "hello");
  auto sent = file_requests();
  ASSERT_EQ(sent.size(), 2u);
  auto bearer = [](const FakeRequest& r) {
    const auto at = r.head.find("Bearer ");
    // Skips the seven characters of the word Bearer and its space, then reads to the end of the
    // line.
    return r.head.substr(at + 7, r.head.find("\r\n", at) - at - 7);
  };
  EXPECT_NE(bearer(sent[0]), bearer(sent[1])) << "a new token after the refusal";
  {
    std::lock_guard lock(account->tokens_lock);
    // The new token is kept in the account, so later commands start with it instead of the refused
    // one.
    EXPECT_EQ(account->identity_tokens.token, bearer(sent[1]));
  }

  drive.refuse_tokens = 5;
  EXPECT_EQ(call("drive_list", {{"prefix", ""}})["code"], "signed_out");
  // Two requests from the read above and two from this listing. Three of the five refusals are
  // left unused, so the command gave up by its own rule.
  EXPECT_EQ(file_requests().size(), 4u) << "no third attempt";
}

TEST_F(DriveCommands, BadInputIsRefusedBeforeAnythingIsSent) {
  // One case for each command that takes a path or a prefix, apart from the upload, each breaking
  // a different rule.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"drive_get_text", {{"path", "/etc/passwd"}}},
      {"drive_put_text", {{"path", "a/../b"}, {"text", ""}}},
      {"drive_delete", {{"path", "a\\b"}}},
      {"drive_list", {{"prefix", "a..b"}}},
      {"drive_download_media", {{"transferId", "t"}, {"projectId", "p1"}, {"path", "a//b.mp4"}}},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(call(command, args)["message"], "That Drive path isn't allowed.") << command;
  }
  // The path is a good one here, so the project id alone is the cause.
  EXPECT_EQ(call("drive_download_media", {{"transferId", "t"}, {"projectId", "p.1"}, {"path", "a.mp4"}})["code"],
            "bad_project");
  EXPECT_TRUE(file_requests().empty());
  // The checks run before a token is fetched, so bad input costs no call to the provider either.
  EXPECT_EQ(services.count("/token"), 0u) << "no token was asked for";

  // Signed out: nothing is sent either.
  credential_delete(account->credential_service, "refresh_token");
  EXPECT_EQ(call("drive_usage")["code"], "signed_out");
  EXPECT_TRUE(file_requests().empty());
}

// --- transfers --------------------------------------------------------------------------

TEST_F(DriveCommands, UploadsStreamWithSpacedProgress) {
  struct Case {
    uint64_t size;
    uint64_t min_events, max_events;
  };
  // 10 MB: about every 256 KiB; none for an empty file.
  for (const auto& c : std::vector<Case>{{10'000'000, 36, 40}, {0, 0, 0}, {1000, 1, 1}}) {
    const std::string id = "up:" + std::to_string(c.size);
    const fs::path src = local_file("clip" + std::to_string(c.size) + ".mp4", c.size);
    const Json answer =
        call("drive_upload", {{"transferId", id}, {"path", "projects/p1/media/x.mp4"}, {"src", src.string()}});
    EXPECT_EQ(answer["size"], c.size) << answer.dump();
    EXPECT_EQ(drive.files["projects/p1/media/x.mp4"].bytes.size(), c.size);
    std::vector<Json> events;
    for (const auto& e : h.shell.taken("transfer-progress")) {
      // Keeps the events of this transfer apart from those of the other sizes.
      if (e["id"] == id) events.push_back(e);
    }
    EXPECT_GE(events.size(), c.min_events);
    EXPECT_LE(events.size(), c.max_events);
    uint64_t last = 0;
    for (size_t i = 0; i < events.size(); ++i) {
      const uint64_t done = events[i]["done"];
      EXPECT_EQ(events[i]["total"], c.size);
      // Spaced by at least 256 KiB, but the last one, which says it is complete.
      if (i > 0 && i + 1 < events.size()) {
        EXPECT_GE(done - last, 256u * 1024) << "spaced";
      }
      last = done;
    }
    if (!events.empty()) {
      EXPECT_EQ(events.back()["done"], c.size);
    }
  }
  const std::string head = file_requests().back().head;
  EXPECT_NE(head.find("content-type: application/octet-stream"), std::string::npos);
}

TEST_F(DriveCommands, AnUploadRetriedAfterAnExpiredTokenStartsItsProgressAgain) {
  const fs::path src = local_file("retry.mp4", 3'000'000);
  drive.refuse_tokens = 1;
  const Json answer = call("drive_upload", {{"transferId", "up:r"}, {"path", "r.mp4"}, {"src", src.string()}});
  // The size comes from the server's answer to the second attempt, so the file was read again from
  // its start and not from where the refused attempt had stopped.
  EXPECT_EQ(answer["size"], 3'000'000) << answer.dump();
  const auto events = h.shell.taken("transfer-progress");
  size_t restarts = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    // The count of bytes done falls only when sending begins again, so one fall means one retry.
    // The page has to expect progress to go back.
    if (events[i]["done"] < events[i - 1]["done"]) ++restarts;
  }
  EXPECT_EQ(restarts, 1u);
  EXPECT_EQ(events.back()["done"], 3'000'000);
}

TEST_F(DriveCommands, TheTwoGigabyteLimitOfAnUpload) {
  // Sparse files: the size is real, the disk is not used.
  const uint64_t limit = 2ull * 1024 * 1024 * 1024;
  auto sparse = [&](const std::string& name, uint64_t size) {
    const fs::path p = h.home.path() / name;
    std::ofstream(p).close();
    // Sets the length without writing the contents, so a file of 2 GiB is made at once.
    fs::resize_file(p, size);
    EXPECT_TRUE(app->scope.allow_read_path(p).ok());
    return p;
  };
  const Json over = call("drive_upload",
                         {{"transferId", "big"}, {"path", "big.mp4"}, {"src", sparse("over.mp4", limit + 1).string()}});
  EXPECT_EQ(over["code"], "too_big");
  EXPECT_EQ(over["message"], "Big files stay on this computer.");
  // Checked before the next upload, which does send: the larger file was turned down from its size
  // alone.
  EXPECT_TRUE(file_requests().empty());
  const Json at =
      call("drive_upload", {{"transferId", "big"}, {"path", "big.mp4"}, {"src", sparse("at.mp4", limit).string()}});
  // The limit itself, 2,147,483,648 bytes, is still accepted; one byte more is not.
  EXPECT_EQ(at["size"], limit) << at.dump();
}

TEST_F(DriveCommands, UploadsReadOnlyWhatThePageMayRead) {
  const fs::path data = app->data_dir;
  fs::create_directories(data / "social");
  std::ofstream(data / "account.json") << "{}";
  std::ofstream(data / "social" / "accounts.json") << "{}";
  // A folder beside the data folder, not inside it, so refusing the data folder alone would not
  // cover it.
  auto webview = data.parent_path() / "com.tolvdevelopers.fennlow.webview";
  fs::create_directories(webview);
  std::ofstream(webview / "storage.mp4") << "x";
  // None of these was granted. The third has a media ending, which shows that the ending does not
  // open a path by itself.
  for (const fs::path& p :
       {data / "account.json", data / "social" / "accounts.json", webview / "storage.mp4", fs::path("/etc/passwd")}) {
    const Json answer = call("drive_upload", {{"transferId", "s"}, {"path", "x.mp4"}, {"src", p.string()}});
    EXPECT_EQ(answer["code"], "path_not_allowed") << p << answer.dump();
  }
  EXPECT_TRUE(file_requests().empty());
}

TEST_F(DriveCommands, DownloadsLandInTheProjectsCacheFolder) {
  drive.files["projects/p-1/media/a1b2.mp4"] = StoredFile{std::string(5000, 'm'), "\"1\""};
  const Json path = call("drive_download_media",
                         {{"transferId", "down:a"}, {"projectId", "p-1"}, {"path", "projects/p-1/media/a1b2.mp4"}});
  // The folder is resolved first because the answer is compared as text, and the cache folder may
  // be reached through a symbolic link. Only the last segment of the Drive path is kept, below the
  // project id.
  const fs::path expected = fs::canonical(app->cache_dir) / "drive" / "p-1" / "a1b2.mp4";
  ASSERT_EQ(path, expected.string());
  EXPECT_EQ(fs::file_size(expected), 5000u);
  // The unfinished file has its own ending, so it cannot be taken for a complete download; after
  // success it has to be gone.
  EXPECT_FALSE(fs::exists(expected.parent_path() / "a1b2.fennlow-part"));
  EXPECT_TRUE(app->scope.check_read_path(expected.string()).ok()) << "granted";
  EXPECT_EQ(h.shell.taken("transfer-progress").back(), (Json{{"id", "down:a"}, {"done", 5000}, {"total", 5000}}));

  // Present already: no request, no event.
  const size_t sent = file_requests().size();
  const size_t events = h.shell.taken("transfer-progress").size();
  // Another transfer id but the same file: the answer is the path already on disk.
  EXPECT_EQ(call("drive_download_media",
                 {{"transferId", "down:b"}, {"projectId", "p-1"}, {"path", "projects/p-1/media/a1b2.mp4"}}),
            path);
  EXPECT_EQ(file_requests().size(), sent);
  EXPECT_EQ(h.shell.taken("transfer-progress").size(), events);
}

TEST_F(DriveCommands, DownloadsWithoutALengthReportEveryPiece) {
  drive.files["projects/p1/media/n.mp4"] = StoredFile{std::string(20000, 'n'), "\"1\""};
  drive.no_length = true;
  ASSERT_TRUE(
      call("drive_download_media", {{"transferId", "down:n"}, {"projectId", "p1"}, {"path", "projects/p1/media/n.mp4"}})
          .is_string());
  const auto events = h.shell.taken("transfer-progress");
  ASSERT_FALSE(events.empty());
  // The total is not known beforehand, so each event gives the bytes so far as both numbers. The
  // page cannot work out a percentage from them.
  for (const auto& e : events) EXPECT_EQ(e["done"], e["total"]);
  EXPECT_EQ(events.back()["done"], 20000);
}

TEST_F(DriveCommands, FailedDownloadsLeaveNothing) {
  const fs::path folder = app->cache_dir / "drive" / "p1";
  auto download = [&](const std::string& name) {
    return call("drive_download_media",
                {{"transferId", "d"}, {"projectId", "p1"}, {"path", "projects/p1/media/" + name}});
  };
  // Missing: no folder either.
  EXPECT_EQ(download("gone.mp4")["code"], "not_found");
  // The folder is made only once the server has agreed to send the file.
  EXPECT_FALSE(fs::exists(folder));
  // Not media: never fetched, never granted.
  for (const char* name : {"x.svg", "x.html", "x.fennlow-part"}) {
    // The files do exist on the Drive, so the refusal comes from their names and not from a
    // missing file.
    drive.files[std::string("projects/p1/media/") + name] = StoredFile{"<svg/>", "\"1\""};
    EXPECT_EQ(download(name)["code"], "not_media") << name;
  }
  // The one request is the missing file's; the three names were refused before sending.
  EXPECT_TRUE(file_requests().size() == 1u);
  // A stall ends as offline.
  net::set_stall_time(std::chrono::seconds(2));
  drive.stall = true;
  EXPECT_EQ(download("stall.mp4")["code"], "offline");
  drive.stall = false;
  // A body past 2 GiB stops at the limit.
  drive.endless = 2ull * 1024 * 1024 * 1024 + 1;
  const Json big = download("big.mp4");
  EXPECT_EQ(big["message"], "That Drive file is too big.");
  std::error_code ec;
  // Looks for remains of the stalled and the oversized download, unfinished files included. The
  // error code keeps a folder that does not exist from throwing; it then counts as empty.
  for (const auto& entry : fs::directory_iterator(folder, ec)) ADD_FAILURE() << "left " << entry.path();
}

}  // namespace
}  // namespace fennlow
