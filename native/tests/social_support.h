#pragma once
// A `SocialNet` pointed at one fake server of our own on 127.0.0.1 (every
// network's origin, the maker's service and Google's revocation), with a
// quick retry policy and the in-memory credential store.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/credentials.h"
#include "social/social_net.h"
#include "tests/fake_web.h"
#include "tests/test_support.h"

namespace fennlow::test {

inline void point_social_net(social::SocialNet& net, const FakeWeb& web) {
  const std::string base = web.url("");
  auto& o = net.origins;
  o.google_api = o.youtube_analytics = o.google_accounts = o.tiktok_api = o.tiktok_web = base;
  o.instagram_web = o.facebook_web = o.x_api = o.x_web = o.linkedin_api = o.linkedin_web = base;
  o.instagram_graph = o.facebook_graph = o.facebook_video = base + "/v23.0";
  o.google_revoke = base + "/revoke";
  net.service_base = base;
}

inline std::unique_ptr<social::SocialNet> fake_social_net(const FakeWeb& web, const TempDir& dir) {
  auto net = std::make_unique<social::SocialNet>();
  point_social_net(*net, web);
  net->client = net::user_agent({});
  net->policy.base = std::chrono::milliseconds(2);
  net->policy.cap = std::chrono::milliseconds(20);
  net->social_dir = dir / "social";
  net->thumbs_dir = dir / "social-thumbs";
  net->uploads_path = net->social_dir / "uploads.json";
  return net;
}

// The path and query of a request target, split.
inline std::string path_of(const FakeRequest& r) { return r.target.substr(0, r.target.find('?')); }

// A test that reaches fake servers on 127.0.0.1 and keeps credentials in memory.
class SocialFakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    use_memory_credentials(true);
  }
  void TearDown() override { use_memory_credentials(false); }
};

// Answers by path; unknown paths get 404. Handlers run on the server's threads.
class Routes {
 public:
  using Handler = std::function<void(const FakeRequest&, FakeConnection&)>;
  void on(const std::string& path, Handler h) {
    std::lock_guard lock(m_);
    handlers_[path] = std::move(h);
  }
  void json(const std::string& path, int status, const std::string& body, const std::string& headers = "") {
    on(path, [=](const FakeRequest&, FakeConnection& c) {
      c.answer(status, body, "Content-Type: application/json\r\n" + headers);
    });
  }
  void serve(const FakeRequest& r, FakeConnection& c) {
    Handler h;
    {
      std::lock_guard lock(m_);
      ++counts_[path_of(r)];
      auto it = handlers_.find(path_of(r));
      if (it != handlers_.end()) h = it->second;
    }
    if (h) {
      h(r, c);
    } else {
      c.answer(404, "{}");
    }
  }
  int count(const std::string& path) {
    std::lock_guard lock(m_);
    return counts_[path];
  }

 private:
  std::mutex m_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> counts_;
};

}  // namespace fennlow::test
