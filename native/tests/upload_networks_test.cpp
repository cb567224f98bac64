// Each network's upload protocol against a fake of that network on
// 127.0.0.1 that keeps what it receives: whole files arrive byte for byte,
// a request that posts goes once whatever happens to its answer, and hostile
// answers fail only their own job.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "base/hex.h"
#include "net/loopback.h"
#include "social/errors.h"
#include "social/readers.h"
#include "social/tokens.h"
#include "social/upload_facebook.h"
#include "social/upload_instagram.h"
#include "social/upload_linkedin.h"
#include "social/upload_networks.h"
#include "social/upload_transport.h"
#include "social/upload_tiktok.h"
#include "social/upload_x.h"
#include "tests/social_support.h"

namespace fennlow::social {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr uint64_t MiB = 1024 * 1024;

std::string header(const test::FakeRequest& r, std::string name) {
  std::string lower;
  for (char ch : r.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 3;
  std::string value = r.head.substr(start, r.head.find("\r\n", start) - start);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

std::map<std::string, std::string> form_of(const std::string& text) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : parse_loopback_request(text)) m[k] = v;
  return m;
}

// The parts of a multipart body by name.
std::map<std::string, std::string> multipart_of(const test::FakeRequest& r) {
  std::map<std::string, std::string> parts;
  const std::string type = header(r, "content-type");
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return parts;
  const std::string delimiter = "--" + type.substr(b + 9);
  size_t at = r.body.find(delimiter);
  while (at != std::string::npos) {
    const size_t start = at + delimiter.size();
    if (r.body.compare(start, 2, "--") == 0) break;
    const size_t head_end = r.body.find("\r\n\r\n", start);
    const size_t next = r.body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = r.body.substr(start, head_end - start);
    const auto n = head.find("name=\"");
    const std::string name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
    parts[name] = r.body.substr(head_end + 4, next - head_end - 4);
    at = next + 2;
  }
  return parts;
}

// One fake for the five networks: a store of uploads by id, steps that can be
// told to fail or to cut the connection after doing their work, and hooks for
// hostile answers.
class Networks {
 public:
  struct Fault {
    int status = 0;  // answer this instead of doing the step
    bool cut = false;  // do the step, then drop the connection
    int times = 1;
  };
  std::map<std::string, Fault> faults;
  uint64_t facebook_range = 3 * MiB;
  uint64_t linkedin_part = 3 * MiB;
  std::function<std::string(const std::string& id)> tiktok_url;
  std::function<std::string(uint64_t start, uint64_t end)> facebook_answer;
  std::function<std::string(uint64_t n)> instagram_container;
  std::function<std::string(uint64_t n)> x_media;
  std::function<std::string(uint64_t size)> linkedin_instructions;
  int tiktok_expired_puts = 0;  // chunk PUTs answered 410 first

  std::string base;

  int count(const std::string& step) {
    std::lock_guard lock(m_);
    return counts_[step];
  }
  std::vector<std::string> targets(const std::string& step) {
    std::lock_guard lock(m_);
    return targets_[step];
  }
  std::string stored(const std::string& id) {
    std::lock_guard lock(m_);
    return uploads_[id].bytes;
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(m_);
    return order_;
  }

  void serve(const test::FakeRequest& r, test::FakeConnection& c) {
    const std::string path = test::path_of(r);
    const std::string q = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
    std::smatch m;
    const auto is = [&](const char* method, const char* pattern) {
      return r.method == method && std::regex_match(path, m, std::regex(pattern));
    };
    std::string step = "unknown";
    std::function<void()> work;
    auto json = [&](int status, const std::string& body, const std::string& extra = "") {
      reply_ = [=, &c] { c.answer(status, body, "Content-Type: application/json\r\n" + extra); };
    };
    reply_ = [&c] { c.answer(404, "{}"); };
    const auto form = form_of(r.body);
    const auto query = form_of(q);
    const Json body = parse_json_body(r.body);

    if (is("POST", R"(/v2/post/publish(/inbox)?/video/init/)")) {
      step = "tt-init";
      work = [&] {
        const auto id = open("tt", member(member(body, "source_info"), "video_size").get<uint64_t>());
        const std::string url = tiktok_url ? tiktok_url(id) : base + "/tt-up/" + id;
        json(200, R"({"data":{"publish_id":")" + id + R"(","upload_url":")" + url + R"("},"error":{"code":"ok"}})");
      };
    } else if (is("PUT", R"(/tt-up/([^/]+))")) {
      step = "tt-chunk";
      const std::string id = m[1];
      work = [&, id] {
        if (tiktok_expired_puts > 0) {
          --tiktok_expired_puts;
          return json(410, "{}");
        }
        std::smatch range;
        const std::string text = header(r, "content-range");
        if (!std::regex_match(text, range, std::regex(R"(bytes (\d+)-(\d+)/(\d+))"))) return json(416, "{}");
        json(write(id, std::stoull(range[1]), r.body) ? 201 : 416, "{}");
      };
    } else if (is("POST", R"(/v2/post/publish/status/fetch/)")) {
      step = "tt-status";
      work = [&] {
        const std::string id = member(body, "publish_id").get<std::string>();
        const bool done = ++polls_[id] >= 1;
        json(200, done ? R"({"data":{"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[7311]},"error":{"code":"ok"}})"
                       : R"({"data":{"status":"PROCESSING_UPLOAD"},"error":{"code":"ok"}})");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/media)")) {
      step = "ig-container";
      work = [&] {
        const auto id = open("c", 0);
        json(200, instagram_container ? instagram_container(0)
                                      : R"({"id":")" + id + R"(","uri":")" + base + "/ig-api-upload/v23.0/" + id + "\"}");
      };
    } else if (is("POST", R"(/(ig-api-upload|video-upload)/v23\.0/([^/]+))")) {
      step = std::string(m[1]) == "ig-api-upload" ? "ig-upload" : "fbr-upload";
      const std::string id = m[2];
      work = [&, id] {
        resize(id, std::stoull(header(r, "file_size")));
        json(write(id, std::stoull(header(r, "offset")), r.body) ? 200 : 400, R"({"success":true})");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/media_publish)")) {
      step = "ig-publish";
      work = [&] { json(complete(form.at("creation_id")) ? 200 : 400, R"({"id":"m1"})"); };
    } else if (is("GET", R"(/v23\.0/(c[^/]*|m1|r\d+))")) {
      const std::string id = m[1];
      step = id[0] == 'c' ? "ig-status" : id[0] == 'm' ? "ig-permalink" : "fbr-status";
      work = [&, id] {
        if (id == "m1") return json(200, R"({"permalink":"https://ig.test/reel/m1/"})");
        if (id[0] == 'c') return json(200, complete(id) ? R"({"status_code":"FINISHED"})" : R"({"status_code":"IN_PROGRESS"})");
        const char* state = ++polls_[id] >= 1 ? "ready" : "processing";
        json(200, R"({"status":{"video_status":")" + std::string(state) + R"(","uploading_phase":{"bytes_transferred":)" +
                      std::to_string(size_of(id)) + "}}}");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/videos)")) {
      const bool multipart = header(r, "content-type").rfind("multipart/", 0) == 0;
      step = multipart ? "fb-transfer" : form.count("upload_phase") && form.at("upload_phase") == "finish" ? "fb-finish" : "fb-start";
      work = [&, multipart] {
        if (step == "fb-start") {
          const auto id = open("v", std::stoull(form.at("file_size")));
          return json(200, "{" + range_text(0, std::stoull(form.at("file_size"))) + R"(,"upload_session_id":"s-)" + id +
                               R"(","video_id":")" + id + "\"}");
        }
        if (multipart) {
          auto parts = multipart_of(r);
          const std::string id = parts["upload_session_id"].substr(2);
          const uint64_t start = std::stoull(parts["start_offset"]);
          if (!write(id, start, parts["video_file_chunk"])) return json(400, "{}");
          return json(200, "{" + range_text(start + parts["video_file_chunk"].size(), declared(id)) + "}");
        }
        finishes.push_back(form);
        json(complete(form.at("upload_session_id").substr(2)) ? 200 : 400, R"({"success":true})");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/video_reels)")) {
      step = form.at("upload_phase") == "finish" ? "fbr-finish" : "fbr-start";
      work = [&] {
        if (step == "fbr-start") {
          const auto id = open("r", 0);
          return json(200, R"({"video_id":")" + id + "\"}");  // the default upload address
        }
        finishes.push_back(form);
        json(complete(form.at("video_id")) ? 200 : 400, R"({"success":true})");
      };
    } else if (is("POST", R"(/2/media/upload/initialize)")) {
      step = "x-init";
      work = [&] {
        const auto id = open("x", member(body, "total_bytes").get<uint64_t>());
        json(200, x_media ? x_media(0) : R"({"data":{"id":")" + id + R"(","expires_after_secs":86400}})");
      };
    } else if (is("POST", R"(/2/media/upload/([^/]+)/(append|finalize))")) {
      const std::string id = m[1];
      step = std::string(m[2]) == "append" ? "x-append" : "x-finalize";
      work = [&, id] {
        if (step == "x-finalize") {
          return json(complete(id) ? 200 : 400, R"({"data":{"processing_info":{"state":"pending","check_after_secs":0}}})");
        }
        auto parts = multipart_of(r);
        json(write(id, std::stoull(parts["segment_index"]) * 4 * MiB, parts["media"]) ? 204 : 400, "");
      };
    } else if (is("GET", R"(/2/media/upload)")) {
      step = "x-status";
      work = [&] { json(200, R"({"data":{"processing_info":{"state":"succeeded"}}})"); };
    } else if (is("POST", R"(/2/tweets)")) {
      step = "x-post";
      work = [&] { json(201, R"({"data":{"id":"1901"}})"); };
    } else if (is("POST", R"(/rest/videos)")) {
      step = query.at("action") == "initializeUpload" ? "li-init" : "li-finalize";
      work = [&] {
        if (step == "li-init") {
          const uint64_t size = member(member(body, "initializeUploadRequest"), "fileSizeBytes").get<uint64_t>();
          const auto id = open("urn:li:video:", size);
          Json steps = Json::array();
          for (uint64_t at = 0, i = 0; at < size; at += linkedin_part, ++i) {
            Json part = Json::object();
            part["uploadUrl"] = base + "/li-up/" + id.substr(13) + "/" + std::to_string(i);
            part["firstByte"] = at;
            part["lastByte"] = std::min(size, at + linkedin_part) - 1;
            steps.push_back(part);
          }
          const std::string list = linkedin_instructions ? linkedin_instructions(size) : dump_json(steps);
          return json(200, R"({"value":{"video":")" + id + R"(","uploadToken":"","uploadInstructions":)" + list + "}}");
        }
        etags_seen = member(member(body, "finalizeUploadRequest"), "uploadedPartIds");
        json(200, "");
      };
    } else if (is("PUT", R"(/li-up/(\d+)/(\d+))")) {
      step = "li-part";
      const std::string id = "urn:li:video:" + std::string(m[1]);
      const uint64_t i = std::stoull(m[2]);
      work = [&, id, i] {
        json(write(id, i * linkedin_part, r.body) ? 201 : 400, "", "ETag: \"e" + std::to_string(i) + "\"\r\n");
      };
    } else if (is("GET", R"(/rest/videos/([^/]+))")) {
      step = "li-status";
      work = [&] { json(200, R"({"status":"AVAILABLE"})"); };
    } else if (is("POST", R"(/rest/posts)")) {
      step = "li-post";
      work = [&] { json(201, "", "x-restli-id: urn:li:share:77\r\n"); };
    }

    Fault fault;
    {
      std::lock_guard lock(m_);
      ++counts_[step];
      targets_[step].push_back(r.target);
      auto it = faults.find(step);
      if (it != faults.end() && it->second.times > 0) {
        --it->second.times;
        fault = it->second;
      }
    }
    if (fault.status) return c.answer(fault.status, R"({"error":{"message":"told to fail"}})");
    if (work) work();
    if (!fault.cut) reply_();
  }

  std::vector<std::map<std::string, std::string>> finishes;
  Json etags_seen;

 private:
  struct Upload {
    uint64_t size = 0;
    std::string bytes;
    uint64_t received = 0;
  };
  std::string open(const std::string& prefix, uint64_t size) {
    std::lock_guard lock(m_);
    const std::string id = prefix + std::to_string(++serial_[prefix]);
    uploads_[id] = Upload{size, std::string(size, '\0'), 0};
    order_.push_back(id);
    return id;
  }
  void resize(const std::string& id, uint64_t size) {
    std::lock_guard lock(m_);
    auto& u = uploads_[id];
    if (u.size == 0) u = Upload{size, std::string(size, '\0'), 0};
  }
  bool write(const std::string& id, uint64_t offset, const std::string& bytes) {
    std::lock_guard lock(m_);
    auto it = uploads_.find(id);
    if (it == uploads_.end() || offset + bytes.size() > it->second.size) return false;
    it->second.bytes.replace(offset, bytes.size(), bytes);
    it->second.received += bytes.size();
    return true;
  }
  bool complete(const std::string& id) {
    std::lock_guard lock(m_);
    auto it = uploads_.find(id);
    return it != uploads_.end() && it->second.received >= it->second.size;
  }
  uint64_t declared(const std::string& id) {
    std::lock_guard lock(m_);
    return uploads_[id].size;
  }
  uint64_t size_of(const std::string& id) {
    std::lock_guard lock(m_);
    return uploads_[id].received;
  }
  std::string range_text(uint64_t start, uint64_t size) {
    if (facebook_answer) return facebook_answer(start, std::min(size, start + facebook_range));
    return R"("start_offset":")" + std::to_string(start) + R"(","end_offset":")" +
           std::to_string(std::min(size, start + facebook_range)) + "\"";
  }

  std::mutex m_;
  std::map<std::string, Upload> uploads_;
  std::vector<std::string> order_;
  std::map<std::string, int> polls_;
  std::map<std::string, int> counts_;
  std::map<std::string, std::vector<std::string>> targets_;
  std::map<std::string, uint64_t> serial_;
  thread_local static inline std::function<void()> reply_;
};

class UploadNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    use_memory_credentials(true);
    fake.base = web.url("");
    net->origins.facebook_upload = web.url("");
    for (const char* key : {"tiktok:tt-1", "instagram:1784", "facebook:104233", "x:42", "linkedin:urn:li:person:7"}) {
      Account a;
      a.key = key;
      a.platform = std::string(key).substr(0, std::string(key).find(':'));
      a.remote_id = std::string(key).substr(std::string(key).find(':') + 1);
      a.name = a.remote_id;
      a.kind = "profile";
      a.handle = a.platform == "x" ? "@@ex" : "@maker";
      ASSERT_TRUE(save_credential(*net, a.key, {"tok-" + a.platform, std::nullopt, 0, {}}).ok());
      ASSERT_TRUE(change_social_accounts(*net, [&](std::vector<Account>& l) { l.push_back(a); }).ok());
    }
  }
  void TearDown() override { use_memory_credentials(false); }

  fs::path video(uint64_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<char>(x);
    }
    const fs::path p = dir / ("clip-" + std::to_string(size) + ".mp4");
    std::ofstream(p, std::ios::binary) << bytes;
    source = bytes;
    return p;
  }

  UploadRun run_for(const std::string& account, uint64_t size) {
    UploadRun run{*net};
    run.account = account;
    run.file = video(size);
    run.size = size;
    run.request.caption = "Hello #world";
    run.request.title = "A title";
    run.request.privacy = account.rfind("tiktok", 0) == 0 ? "PUBLIC_TO_EVERYONE" : "PUBLIC";
    run.check_url = [](const std::string& url, const std::vector<std::string>& suffixes) -> Result<std::string> {
      FEN_TRY(link, check_upload_url(false, url, suffixes));
      return link.text;
    };
    run.on_change = [this](const UploadRun& r) {
      std::lock_guard lock(changes_lock);
      changes.push_back(r.session);
      sent.push_back(r.sent);
    };
    return run;
  }

  Networks fake;
  test::FakeWeb web{[this](const test::FakeRequest& r, test::FakeConnection& c) { fake.serve(r, c); }};
  test::TestHosts hosts{{web.host()}};
  test::TempDir dir;
  std::unique_ptr<SocialNet> net = test::fake_social_net(web, dir);
  std::string source;
  std::mutex changes_lock;
  std::vector<Json> changes;
  std::vector<uint64_t> sent;
};

using Protocol = Result<PostOutcome> (*)(UploadRun&);

struct NetworkCase {
  const char* name;
  const char* account;
  Protocol upload;
  uint64_t size;
  const char* publish_step;  // the request that posts; empty for none
  const char* post_id;
  const char* url;  // after the fake's origin
};

const NetworkCase kNetworks[] = {
    {"tiktok", "tiktok:tt-1", upload_tiktok, 25 * MiB, "", "7311", "/@maker/video/7311"},
    {"instagram", "instagram:1784", upload_instagram_reel, 9 * MiB + 5, "ig-publish", "m1", ""},
    {"facebook video", "facebook:104233", upload_facebook_video, 7 * MiB + 3, "fb-finish", "v1", "/104233/videos/v1"},
    {"facebook reel", "facebook:104233", upload_facebook_reel, 9 * MiB + 5, "fbr-finish", "r1", "/reel/r1"},
    {"x", "x:42", upload_x_video, 9 * MiB + 5, "x-post", "1901", "/ex/status/1901"},
    {"linkedin", "linkedin:urn:li:person:7", upload_linkedin_video, 7 * MiB + 3, "li-post", "urn:li:share:77",
     "/feed/update/urn:li:share:77"},
};

TEST_F(UploadNetworksTest, EveryNetworkReceivesTheWholeFile) {
  for (const auto& n : kNetworks) {
    SCOPED_TRACE(n.name);
    auto run = run_for(n.account, n.size);
    auto result = n.upload(run);
    ASSERT_TRUE(result.ok()) << user_message(result.error());
    EXPECT_EQ(result.value().post_id, n.post_id);
    if (*n.url) {
      EXPECT_EQ(result.value().url, web.url(n.url));
    }
    const std::string id = fake.ids().back();
    EXPECT_EQ(sha256_hex(fake.stored(id)), sha256_hex(source));
    EXPECT_TRUE(run.processing);
    EXPECT_EQ(run.sent, n.size);
    if (*n.publish_step) {
      EXPECT_EQ(fake.count(n.publish_step), 1);
    }
  }
  // TikTok: two chunks of its plan, the second to the end of the file.
  const auto chunks = fake.targets("tt-chunk");
  EXPECT_EQ(chunks.size(), 2u);
  // Instagram's permalink is the post's address; LinkedIn's ETags are finalised in part order.
  EXPECT_EQ(fake.etags_seen, (Json{"\"e0\"", "\"e1\"", "\"e2\""}));
  // Facebook Page video: ranges of 3 MiB as the network named them.
  EXPECT_EQ(fake.count("fb-transfer"), 3);
  // X: segments of 4 MiB; the finalize said pending, so the status was asked once.
  EXPECT_EQ(fake.count("x-append"), 3);
  EXPECT_EQ(fake.count("x-status"), 1);
}

TEST_F(UploadNetworksTest, APostingRequestGoesOnceWhateverBecomesOfItsAnswer) {
  for (const bool cut : {true, false}) {
    for (const auto& n : kNetworks) {
      if (!*n.publish_step) continue;
      SCOPED_TRACE(std::string(n.name) + (cut ? ", connection cut" : ", 500 once"));
      fake.faults[n.publish_step] = cut ? Networks::Fault{0, true, 1} : Networks::Fault{500, false, 1};
      const int before = fake.count(n.publish_step);
      auto run = run_for(n.account, 1 * MiB + 1);
      auto first = n.upload(run);
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(fake.count(n.publish_step), before + 1);
      // The job resumed from its record never posts again.
      auto again = n.upload(run);
      ASSERT_FALSE(again.ok());
      const std::string network = n.account[0] == 'i' ? "Instagram" : n.account[0] == 'f' ? "Facebook"
                                  : n.account[0] == 'x' ? "X" : "LinkedIn";
      EXPECT_EQ(user_message(again.error()), network + " may have posted it. Check there before you try again.");
      EXPECT_EQ(fake.count(n.publish_step), before + 1);
    }
  }
}

TEST_F(UploadNetworksTest, HostileAnswersFailOnlyTheirJob) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* account;
    Protocol upload;
    const char* failure;
    const char* step;  // requests of it
    int requests;
  } cases[] = {
      {"a 10 GiB range", [&] { fake.facebook_answer = [](uint64_t s, uint64_t) {
         return R"("start_offset":)" + std::to_string(s) + R"(,"end_offset":)" + std::to_string(s + (10ull << 30));
       }; }, "facebook:104233", upload_facebook_video, "Facebook lost track of the upload.", "fb-transfer", 0},
      {"a range that does not move", [&] { fake.facebook_answer = [](uint64_t, uint64_t) {
         return std::string(R"("start_offset":0,"end_offset":1048576)");
       }; }, "facebook:104233", upload_facebook_video, "Facebook lost track of the upload.", "fb-transfer", 1},
      {"an upload address on another host", [&] { fake.tiktok_url = [](const std::string& id) {
         return "https://uploads.elsewhere.test/" + id;
       }; }, "tiktok:tt-1", upload_tiktok, "The network sent an upload address Fennlow doesn't trust", "tt-chunk", 0},
      {"a 5 GiB LinkedIn part", [&] { fake.linkedin_instructions = [this](uint64_t) {
         return R"([{"uploadUrl":")" + fake.base + R"(/li-up/1/0","firstByte":0,"lastByte":5368709119}])";
       }; }, "linkedin:urn:li:person:7", upload_linkedin_video,
       "LinkedIn sent upload steps Fennlow doesn't understand.", "li-part", 0},
      {"a container id holding \"/\" and \"?\"", [&] { fake.instagram_container = [](uint64_t) {
         return std::string(R"({"id":"../me?x=1/"})");
       }; }, "instagram:1784", upload_instagram_reel, "", "ig-upload", 1},
      {"a media id holding \"/\"", [&] { fake.x_media = [](uint64_t) {
         return std::string(R"({"data":{"id":"1/../../2/tweets"}})");
       }; }, "x:42", upload_x_video, "", "x-append", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.tiktok_url = nullptr;
    fake.facebook_answer = nullptr;
    fake.instagram_container = nullptr;
    fake.x_media = nullptr;
    fake.linkedin_instructions = nullptr;
    const int before = fake.count(c.step);
    c.arrange();
    auto run = run_for(c.account, 1 * MiB + 1);
    auto result = c.upload(run);
    ASSERT_FALSE(result.ok());
    if (*c.failure) {
      EXPECT_EQ(user_message(result.error()), c.failure);
    }
    EXPECT_EQ(fake.count(c.step) - before, c.requests);
  }
  // The ids stayed one path segment each.
  EXPECT_EQ(fake.targets("x-append").at(0), "/2/media/upload/1%2F..%2F..%2F2%2Ftweets/append");
}

TEST_F(UploadNetworksTest, TikTokKeepsAYoungAddressAndRenewsAnOldOneOnce) {
  // A job paused after its first chunk, resumed 50 minutes later: no new init.
  auto run = run_for("tiktok:tt-1", 25 * MiB);
  ASSERT_TRUE(upload_tiktok_init(run).ok());
  session_set(run, "urlAt", now_seconds() - 50 * 60);
  session_set(run, "chunk", 1);
  ASSERT_TRUE(upload_tiktok(run).ok());
  EXPECT_EQ(fake.count("tt-init"), 1);
  EXPECT_EQ(fake.targets("tt-chunk").size(), 1u);

  // Two hours later: a new address first.
  auto old = run_for("tiktok:tt-1", 6 * MiB);
  ASSERT_TRUE(upload_tiktok_init(old).ok());
  session_set(old, "urlAt", now_seconds() - 2 * 3600);
  ASSERT_TRUE(upload_tiktok(old).ok());
  EXPECT_EQ(fake.count("tt-init"), 3);

  // An address TikTok no longer takes is renewed once; a second refusal fails the job.
  fake.tiktok_expired_puts = 1;
  auto renewed = run_for("tiktok:tt-1", 6 * MiB);
  ASSERT_TRUE(upload_tiktok(renewed).ok());
  EXPECT_EQ(fake.count("tt-init"), 5);
  EXPECT_EQ(sha256_hex(fake.stored(fake.ids().back())), sha256_hex(source));
  fake.tiktok_expired_puts = 2;
  auto refused = run_for("tiktok:tt-1", 6 * MiB);
  auto r = upload_tiktok(refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(user_message(r.error()), "TikTok stopped taking the upload. Try again.");
}

TEST_F(UploadNetworksTest, AFileThatChangedFailsAsItself) {
  auto run = run_for("x:42", 9 * MiB);
  fs::resize_file(run.file, 5 * MiB);
  auto r = upload_x_video(run);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Io);
  EXPECT_EQ(r.error().text, "unexpected end of file");
  EXPECT_EQ(run.session["segment"], 1);  // the first segment went up and stays confirmed
}

}  // namespace
}  // namespace fennlow::social
