/*
 * Runs upload jobs against a server inside the test process. Each request reaching the fixture's
 * `web` goes to `FakeYoutube::serve`, which keeps every session's bytes under its path and answers
 * as a resumable upload would, unless a queued trick spoils the chunk. Tests queue tricks first,
 * start a job, then poll with the waits, because uploads run on their own tasks. One mutex guards
 * the sessions and tricks, while the counters are atomic and can be read at any time. Teardown
 * must see those tasks end before the fixture's members go.
 */
#pragma once
// Upload tests: a `SocialNet` whose data folder is a temporary one, a fake
// YouTube upload server of our own on 127.0.0.1 (sessions, chunks, status
// queries, thumbnails, playlists) with switchable misbehaviour, connected
// accounts with in-memory tokens, and waits on a job's state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/path_scope.h"
#include "platform/credentials.h"
#include "social/accounts/tokens.h"
#include "social/uploads/upload_queue.h"
#include "tests/social_support.h"

namespace fennlow::test {

// Waits (at most 60 s, for a loaded machine) until the job is in the state
// and its task has ended.
inline social::Job wait_job_state(social::SocialNet& net, const std::string& id, social::UploadState state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<social::Job> job;
  while (std::chrono::steady_clock::now() < end) {
    job = social::find_upload_job(net, id);
    // The state alone is not enough: a job can already show it while its task still runs, and a
    // test that went on then would race that task.
    if (job && job->state == state && !social::upload_running(net, id)) return *job;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "job " << id << " never became " << social::upload_state_name(state) << "; it is "
                << (job ? social::upload_state_name(job->state) : "gone")
                << (job && job->error ? " (" + *job->error + ")" : "");
  // The failure above doesn't stop the test, so the caller still gets a job: the last one seen, or
  // a default one if it was gone.
  return job.value_or(social::Job{});
}

// Waits until no upload task runs.
inline void wait_uploads_idle(social::SocialNet& net) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(net.running_lock);
      if (net.running.empty() && net.uploads.tasks.load() == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "upload tasks still running";
}

// Waits (at most 60 s) until the condition holds.
template <class F>
bool wait_until(F&& condition) {
  // Running out of time returns false and reports nothing, so the caller has to assert the result.
  // The condition runs again about every 5 ms and must bear being repeated.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class FakeYoutube {
 public:
  // What the next chunk answers get; each is used once, in order, then the
  // server behaves.
  enum class Trick { none, drop, short_range, gone, stall, no_progress, bad_range };

  void add_tricks(std::vector<Trick> tricks) {
    std::lock_guard lock(m_);
    for (auto t : tricks) tricks_.push_back(t);
  }
  // Overrides whatever trick a chunk drew, but that trick is still taken off the queue.
  void set_stall_all(bool on) { stall_all_ = on; }
  // What the newest session holds.
  std::string received() {
    // Empty also when there is no session yet, or when the newest one was dropped by
    // `Trick::gone`.
    std::lock_guard lock(m_);
    auto it = data_.find(latest_);
    return it == data_.end() ? std::string() : it->second;
  }
  int sessions() const { return sessions_.load(); }
  // Counts chunks that were dropped, stalled or refused too, but neither status queries nor
  // requests to an unknown session.
  int chunks() const { return chunks_.load(); }
  std::atomic<int> thumbnails{0};
  std::atomic<int> playlists{0};
  std::atomic<bool> stalled{false};  // a request is being held without an answer
  std::atomic<bool> stall_thumbnails{false};
  int stalled_count() const { return stalls_.load(); }

  void serve(const FakeRequest& r, FakeConnection& c, const std::string& base) {
    const std::string path = path_of(r);
    if (path == "/upload/youtube/v3/videos" && r.method == "POST") {
      const int n = ++sessions_;
      const std::string at = "/upload/session/" + std::to_string(n);
      {
        std::lock_guard lock(m_);
        data_[at].clear();
        latest_ = at;
      }
      c.answer(200, "", "Location: " + base + at + "\r\n");
      return;
    }
    if (path.rfind("/upload/session/", 0) == 0 && r.method == "PUT") {
      // Each branch unlocks before it answers or holds. A held request can last a minute, and with
      // the lock kept `received` and every other session request would wait behind it.
      std::unique_lock lock(m_);
      auto session = data_.find(path);
      if (session == data_.end()) {
        lock.unlock();
        c.answer(404, "{}");
        return;
      }
      std::string& data = session->second;
      const bool status_query = r.head.find("bytes */") != std::string::npos;
      Trick trick = Trick::none;
      if (!status_query) {
        ++chunks_;
        if (!tricks_.empty()) {
          trick = tricks_.front();
          tricks_.erase(tricks_.begin());
        }
        if (stall_all_) trick = Trick::stall;
      }
      if (trick == Trick::drop) {
        lock.unlock();
        return;  // the connection closes without an answer
      }
      if (trick == Trick::stall) {
        lock.unlock();
        return hold(c);
      }
      if (trick == Trick::gone) {
        // Later requests to this address find no session and get 404 instead of 410.
        data_.erase(session);
        lock.unlock();
        c.answer(410, "{}");
        return;
      }
      // Bytes are taken only where the stored data ends. With 100 bytes held, a chunk starting at
      // 50 is ignored and the answer still says `bytes=0-99`, which tells the client where to
      // resume.
      if (!status_query && range_start(r.head) == data.size()) {
        std::string body = r.body;
        // A first chunk of 5000 bytes is stored as 4000 and answered with `bytes=0-3999`; one of
        // 1000 bytes or fewer is kept whole.
        if (trick == Trick::short_range && body.size() > 1000) body.resize(body.size() - 1000);
        if (trick != Trick::no_progress) data += body;
      }
      const size_t total = total_size(r.head);
      // A status query names the total as well, so asking about a finished session gets the video
      // id again. Completion is tested before the range is built, so `bad_range` has no effect on
      // the chunk that completes the file. A head without a total reads as 0 and never completes
      // an empty session.
      if (data.size() == total && total > 0) {
        lock.unlock();
        c.answer(200, R"({"id":"vid123"})", "Content-Type: application/json\r\n");
        return;
      }
      // With nothing stored there is no Range header at all; `size() - 1` would wrap around on an
      // empty string.
      std::string range = data.empty() ? "" : "Range: bytes=0-" + std::to_string(data.size() - 1) + "\r\n";
      if (trick == Trick::bad_range) range = "Range: bytes=5-9\r\n";
      lock.unlock();
      c.answer(308, "", range);
      return;
    }
    if (path == "/upload/youtube/v3/thumbnails/set") {
      if (stall_thumbnails) return hold(c);
      ++thumbnails;
      c.answer(200, "{}");
      return;
    }
    if (path == "/youtube/v3/playlistItems") {
      ++playlists;
      c.answer(200, "{}");
      return;
    }
    c.answer(404, "{}");
  }

 private:
  // Keeps the request unanswered until the client goes away.
  void hold(FakeConnection& c) {
    stalled = true;
    ++stalls_;
    c.wait_closed(60'000);
    --stalls_;
    // When one of two held requests ends, the count falls to 1 and the flag stays on for the
    // other.
    stalled = stalls_.load() > 0;
  }
  static size_t range_start(const std::string& head) {
    const auto at = head.find("bytes ");
    // From `bytes 1048576-2097151/5000000` this reads 1048576, as the number ends at the dash.
    return at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 6, nullptr, 10);
  }
  static size_t total_size(const std::string& head) {
    const auto at = head.find("content-range:");
    // Searched from the header onwards, because the request line's path has slashes of its own.
    const auto slash = head.find('/', at);
    return at == std::string::npos || slash == std::string::npos ? 0
                                                                 : std::strtoull(head.c_str() + slash + 1, nullptr, 10);
  }

  std::mutex m_;
  std::map<std::string, std::string> data_;  // by session address
  std::string latest_;
  std::vector<Trick> tricks_;
  std::atomic<bool> stall_all_{false};
  std::atomic<int> sessions_{0};
  std::atomic<int> stalls_{0};
  std::atomic<int> chunks_{0};
};

class UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    use_memory_credentials(true);
    root = std::filesystem::canonical(dir.path());
    net->social_dir = root / "data" / "social";
    net->uploads_path = net->social_dir / "uploads.json";
    net->https_only = false;
    std::filesystem::create_directories(root / "videos");
    scope.add_root(root / "videos");
    events_seen = 0;
    net->forget_uploads = [this](const std::vector<std::string>& keys) { social::forget_account_uploads(*net, keys); };
    net->uploads.emit = [this](const std::string& event, const Json& payload) {
      // Other events are left out, so `events_seen` counts just the upload ones. It rises after
      // the push, so a test can poll it without the lock and then take the lock to read `events`.
      if (event != "social-upload") return;
      std::lock_guard lock(events_lock);
      events.push_back(payload);
      ++events_seen;
    };
  }
  void TearDown() override {
    if (!net) return;
    // All jobs are signalled before the wait, and the wait comes before the in-memory credentials
    // are switched off, so no running task loses its tokens. A task outliving this would also emit
    // into `events`, which is destroyed before `net`.
    for (const auto& job : social::list_upload_jobs(*net)) social::signal_upload(*net, job.id, 2);
    wait_idle();
    use_memory_credentials(false);
  }

  // A connected account with a token that stays fresh for the test.
  std::string connect(const std::string& platform, const std::string& id) {
    social::Account a;
    a.platform = platform;
    a.remote_id = id;
    a.key = platform + ":" + id;
    a.name = id;
    a.kind = "channel";
    a.connected_at = 100;
    const social::Credential c{
        "access-" + id, std::string("refresh-") + id, static_cast<uint64_t>(social::now_seconds() + 3600), {}};
    EXPECT_TRUE(social::save_credential(*net, a.key, c).ok());
    EXPECT_TRUE(social::change_social_accounts(*net, [&](std::vector<social::Account>& l) { l.push_back(a); }).ok());
    return a.key;
  }

  // A video of `size` bytes of a repeating pattern.
  std::filesystem::path video(const std::string& name, size_t size) {
    const auto path = root / "videos" / name;
    std::string bytes(size, '\0');
    // The first term repeats every 256 bytes; the second shifts it by one every 4099, so byte 4099
    // is 138 where the plain pattern gives 137. Chunks stored in the wrong place therefore show up
    // in a comparison.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  social::Job wait_state(const std::string& id, social::UploadState state) { return wait_job_state(*net, id, state); }
  void wait_idle() { wait_uploads_idle(*net); }
  template <class F>
  bool wait_for(F&& condition) {
    return wait_until(std::forward<F>(condition));
  }

  // Declaration order matters: `web` calls into `youtube`, and `net` is built from `web` and
  // `dir`, so each must be made before its user and destroyed after it.
  FakeYoutube youtube;
  FakeWeb web{[this](const FakeRequest& r, FakeConnection& c) { youtube.serve(r, c, web.url("")); }};
  TestHosts hosts{{web.host()}};
  TempDir dir;
  std::filesystem::path root;
  std::unique_ptr<social::SocialNet> net = fake_social_net(web, dir);
  PathScope scope;
  std::mutex events_lock;
  std::vector<Json> events;
  std::atomic<int> events_seen{0};
};

}  // namespace fennlow::test
