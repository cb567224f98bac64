// Each network's upload protocol against a fake of that network on
// 127.0.0.1 that keeps what it receives: whole files arrive byte for byte,
// a request that posts goes once unless the network refused it outright,
// and hostile answers fail only their own job.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <regex>

#include "base/hex.h"
#include "net/loopback.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/facebook_upload.h"
#include "social/uploads/networks/instagram_upload.h"
#include "social/uploads/networks/linkedin_upload.h"
#include "social/uploads/networks/network_protocols.h"
#include "social/uploads/networks/tiktok_upload.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/networks/x_upload.h"
#include "tests/social_support.h"
#include "tests/upload_networks_fake.h"

namespace fennlow::social {
namespace {

using namespace std::chrono_literals;
using namespace fakes;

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

TEST_F(UploadNetworksTest, APostingRequestGoesOnceUnlessTheNetworkRefusedIt) {
  struct PostFault {
    const char* name;
    Networks::Fault fault;
    int sent;          // requests of the posting step in the first run
    bool posts_again;  // Try again posts (once), else it fails with the sentence
  };
  const PostFault faults[] = {
      {"connection cut after the post", {0, true, 1}, 1, false},
      {"500", {500, false, 1}, 1, false},
      {"503 without a wait", {503, false, 1}, 1, false},
      {"429 to the last try", {429, false, 6}, 6, false},
      {"408 to the last try", {408, false, 6}, 6, false},
      {"403", {403, false, 1}, 1, true},
      {"400", {400, false, 1}, 1, true},
      {"422", {422, false, 1}, 1, true},
  };
  for (const auto& f : faults) {
    for (const auto& n : kNetworks) {
      if (!*n.publish_step) continue;
      SCOPED_TRACE(std::string(n.name) + ", " + f.name);
      fake.faults[n.publish_step] = f.fault;
      const int before = fake.count(n.publish_step);
      auto run = run_for(n.account, 1 * MiB + 1);
      auto first = n.upload(run);
      ASSERT_FALSE(first.ok());
      EXPECT_EQ(fake.count(n.publish_step), before + f.sent);
      fake.faults.erase(n.publish_step);
      // The job resumed from its record.
      auto again = n.upload(run);
      if (f.posts_again) {
        ASSERT_TRUE(again.ok()) << user_message(again.error());
        EXPECT_EQ(fake.count(n.publish_step), before + f.sent + 1);
        continue;
      }
      ASSERT_FALSE(again.ok());
      const std::string network = n.account[0] == 'i'   ? "Instagram"
                                  : n.account[0] == 'f' ? "Facebook"
                                  : n.account[0] == 'x' ? "X"
                                                        : "LinkedIn";
      EXPECT_EQ(user_message(again.error()), network + " may have posted it. Check there before you try again.");
      EXPECT_EQ(fake.count(n.publish_step), before + f.sent);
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
      {"a 10 GiB range",
       [&] {
         fake.facebook_answer = [](uint64_t s, uint64_t) {
           return R"("start_offset":)" + std::to_string(s) + R"(,"end_offset":)" + std::to_string(s + (10ull << 30));
         };
       },
       "facebook:104233", upload_facebook_video, "Facebook lost track of the upload.", "fb-transfer", 0},
      {"a range that does not move",
       [&] {
         fake.facebook_answer = [](uint64_t, uint64_t) {
           return std::string(R"("start_offset":0,"end_offset":1048576)");
         };
       },
       "facebook:104233", upload_facebook_video, "Facebook lost track of the upload.", "fb-transfer", 1},
      {"an upload address on another host",
       [&] { fake.tiktok_url = [](const std::string& id) { return "https://uploads.elsewhere.test/" + id; }; },
       "tiktok:tt-1", upload_tiktok, "The network sent an upload address Fennlow doesn't trust", "tt-chunk", 0},
      {"a 5 GiB LinkedIn part",
       [&] {
         fake.linkedin_instructions = [this](uint64_t) {
           return R"([{"uploadUrl":")" + fake.base + R"(/li-up/1/0","firstByte":0,"lastByte":5368709119}])";
         };
       },
       "linkedin:urn:li:person:7", upload_linkedin_video, "LinkedIn sent upload steps Fennlow doesn't understand.",
       "li-part", 0},
      {"a container id holding \"/\" and \"?\"",
       [&] { fake.instagram_container = [](uint64_t) { return std::string(R"({"id":"../me?x=1/"})"); }; },
       "instagram:1784", upload_instagram_reel, "", "ig-upload", 1},
      {"a media id holding \"/\"",
       [&] { fake.x_media = [](uint64_t) { return std::string(R"({"data":{"id":"1/../../2/tweets"}})"); }; }, "x:42",
       upload_x_video, "", "x-append", 1},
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
