/*
 * Plays the upload servers of five networks behind one local web server. A request enters
 * Networks::serve, which turns method and path into a named step, logs it, applies a fault or
 * substitute answer, or else runs the step's work and sends the reply that work prepared. Opening
 * steps create an upload under a new id, and chunk steps write into its buffer by offset. Logs and
 * uploads share one mutex, which the test-side accessors also take. The fixture points a SocialNet
 * at the fake and builds runs; a test sets faults, hooks and part sizes before the requests they
 * should affect.
 */
#pragma once
// One fake for the five networks that upload through their own protocols
// (TikTok, Instagram, Facebook, X, LinkedIn) on 127.0.0.1: it keeps what it
// receives by upload id, counts every step, and can be told to fail a step,
// cut its connection, hold it until the client goes away, or answer a step
// with a text of the test's choosing. Also the fixture that connects one
// account per network and makes random videos.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <tuple>

#include "net/loopback.h"
#include "social/accounts/tokens.h"
#include "social/errors.h"
#include "social/readers.h"
#include "social/uploads/networks/protocol_run.h"
#include "social/uploads/networks/transport.h"
#include "tests/social_support.h"

namespace fennlow::social::fakes {

namespace fs = std::filesystem;
constexpr uint64_t MiB = 1024 * 1024;

// Only the head is lowercased, so callers must pass the name in lower case. The value is cut from
// the original head and keeps its case, which multipart boundaries need. A missing header gives an
// empty string.
inline std::string header(const test::FakeRequest& r, std::string name) {
  std::string lower;
  for (char ch : r.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The leading line break ties the match to the start of a header line, so the name cannot match
  // inside another header's value or in the request line.
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // The 3 covers the line break before the name and the colon after it: for "offset", the value
  // starts 9 characters past the match.
  const auto start = at + name.size() + 3;
  std::string value = r.head.substr(start, r.head.find("\r\n", start) - start);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

// When a key is repeated, the last value wins. It serves both form bodies and query strings.
inline std::map<std::string, std::string> form_of(const std::string& text) {
  std::map<std::string, std::string> m;
  for (auto& [k, v] : parse_loopback_request(text)) m[k] = v;
  return m;
}

// The parts of a multipart body by name.
inline std::map<std::string, std::string> multipart_of(const test::FakeRequest& r) {
  std::map<std::string, std::string> parts;
  const std::string type = header(r, "content-type");
  const auto b = type.find("boundary=");
  if (b == std::string::npos) return parts;
  // "boundary=" is 9 characters long. The rest of the header is taken as it stands, so the
  // boundary has to be the last parameter and unquoted.
  const std::string delimiter = "--" + type.substr(b + 9);
  size_t at = r.body.find(delimiter);
  while (at != std::string::npos) {
    const size_t start = at + delimiter.size();
    // The closing delimiter is followed by two dashes and has no part after it.
    if (r.body.compare(start, 2, "--") == 0) break;
    const size_t head_end = r.body.find("\r\n\r\n", start);
    // The line break before the next delimiter belongs to the delimiter, not to the data.
    // Searching for both together lets a video chunk contain line breaks of its own and still come
    // out byte for byte.
    const size_t next = r.body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = r.body.substr(start, head_end - start);
    const auto n = head.find("name=\"");
    const std::string name = head.substr(n + 6, head.find('"', n + 6) - n - 6);
    parts[name] = r.body.substr(head_end + 4, next - head_end - 4);
    // Skips that line break, so that the position is again at the start of a delimiter, as the
    // loop expects.
    at = next + 2;
  }
  return parts;
}

// One fake for the five networks: a store of uploads by id, steps that can be
// told to fail or to cut the connection after doing their work, and hooks for
// hostile answers.
class Networks {
 public:
  // Requests use up `skip` first and then `times`: with skip 1 and times 2, the first request
  // passes, the second and third get the fault, and the fourth passes. The counters are lowered in
  // the `faults` entry itself, so a used-up fault has to be assigned again to act again.
  struct Fault {
    int status = 0;    // answer this instead of doing the step
    bool cut = false;  // do the step, then drop the connection
    int times = 1;
    bool hold = false;  // do nothing and answer nothing until the client goes away
    int skip = 0;       // requests of the step that pass untouched first
    std::string body = R"({"error":{"message":"told to fail"}})";  // of `status`
  };
  std::map<std::string, Fault> faults;
  // Largest range offered for one Facebook chunk. A 7 MiB video gets 0 to 3, 3 to 6 and 6 to 7
  // MiB, and then 7 to 7, where equal offsets mean nothing is left.
  uint64_t facebook_range = 3 * MiB;
  // Size of a LinkedIn part. The part PUT works out its offset from this value again, so it must
  // not change between a video's initialization and its last part.
  uint64_t linkedin_part = 3 * MiB;
  std::function<std::string(const std::string& id)> tiktok_url;
  // The returned text replaces the two offset members inside a larger JSON object, so it carries
  // no braces of its own.
  std::function<std::string(uint64_t start, uint64_t end)> facebook_answer;
  // This hook and `x_media` return the whole response body. The upload has already been opened by
  // then, so its id is in `ids()` even if the text names another.
  std::function<std::string(uint64_t n)> instagram_container;
  std::function<std::string(uint64_t n)> x_media;
  // Returns JSON text that is placed unquoted as the value of `uploadInstructions`.
  std::function<std::string(uint64_t size)> linkedin_instructions;
  int tiktok_expired_puts = 0;                     // chunk PUTs answered 410 first
  std::optional<int64_t> x_expires_after = 86400;  // none: the answer has no lifetime
  // A body for the n-th request of a step (from 1), answered 200 in place of
  // the fake's own; none: the fake answers as usual.
  std::function<std::optional<std::string>(const std::string& step, int n)> answer_for;

  std::string base;

  // Steps go by the names that `serve` gives them, such as "tt-init"; requests that match no route
  // count as "unknown". Failed, held and cut requests count too, because counting comes before the
  // fault is applied. A step not seen yet gives 0.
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
  // The bodies of a step's requests, those of small requests only.
  std::vector<std::string> bodies(const std::string& step) {
    std::lock_guard lock(m_);
    return bodies_[step];
  }
  // Requests held now (`Fault::hold`).
  int held() const { return held_.load(); }
  // Whether some byte of the upload was written more than once.
  bool written_twice(const std::string& id) {
    std::lock_guard lock(m_);
    // A copy is sorted, so the log keeps its order of arrival. Once sorted by offset, comparing
    // neighbours is enough: spans (0, 3) and (3, 3) only touch, while (0, 3) and (2, 3) overlap
    // because 2 < 3.
    std::vector<std::pair<uint64_t, uint64_t>> spans = writes_[id];
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].first < spans[i - 1].first + spans[i - 1].second) return true;
    }
    return false;
  }

  // Routing only picks the step's name and stores its action in `work`; nothing is opened or
  // written until the fault and `answer_for` have been considered. That is how a failed step
  // leaves the uploads untouched, while a cut one has done its work.
  void serve(const test::FakeRequest& r, test::FakeConnection& c) {
    const std::string path = test::path_of(r);
    const std::string q = r.target.find('?') == std::string::npos ? "" : r.target.substr(r.target.find('?') + 1);
    std::smatch m;
    // The pattern has to match the whole path, so "/media" does not also catch "/media_publish".
    // On a match `m` holds the groups, which point into `path`; the next call overwrites them.
    const auto is = [&](const char* method, const char* pattern) {
      return r.method == method && std::regex_match(path, m, std::regex(pattern));
    };
    std::string step = "unknown";
    std::function<void()> work;
    // Prepares the answer without sending it, so that a cut can still drop it after the work is
    // done. The texts are copied because the reply runs after the work's own strings are gone.
    auto json = [&](int status, const std::string& body, const std::string& extra = "") {
      reply_ = [=, &c] { c.answer(status, body, "Content-Type: application/json\r\n" + extra); };
    };
    // Set anew for each request: the thread may still hold the reply of an earlier one, which
    // refers to that request's connection. It is also the answer when no route matches.
    reply_ = [&c] { c.answer(404, "{}"); };
    // Forms and JSON are small; a body of megabytes is a piece of the video, and
    // decoding it as either would cost more than carrying it.
    const bool small = r.body.size() <= 1024 * 1024;
    const auto form = small ? form_of(r.body) : std::map<std::string, std::string>{};
    const auto query = form_of(q);
    const Json body = small ? parse_json_body(r.body) : Json();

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
      // `id` is captured by value because it belongs to this branch, which has ended by the time
      // `work` runs. The other branches with such locals do the same.
      work = [&, id] {
        if (tiktok_expired_puts > 0) {
          --tiktok_expired_puts;
          return json(410, "{}");
        }
        std::smatch range;
        // The match results point into this string, so it has to be a named local that outlives
        // the reading of `range[1]`.
        const std::string text = header(r, "content-range");
        // Only the first number is used, as the write offset; the end and the total just have to
        // be present.
        if (!std::regex_match(text, range, std::regex(R"(bytes (\d+)-(\d+)/(\d+))"))) return json(416, "{}");
        json(write(id, std::stoull(range[1]), r.body) ? 201 : 416, "{}");
      };
    } else if (is("POST", R"(/v2/post/publish/status/fetch/)")) {
      step = "tt-status";
      work = [&] {
        const std::string id = member(body, "publish_id").get<std::string>();
        const bool done = ++polls_[id] >= 1;
        json(
            200,
            done
                ? R"({"data":{"status":"PUBLISH_COMPLETE","publicaly_available_post_id":[7311]},"error":{"code":"ok"}})"
                : R"({"data":{"status":"PROCESSING_UPLOAD"},"error":{"code":"ok"}})");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/media)")) {
      step = "ig-container";
      work = [&] {
        // The request gives no size yet, so the upload opens with 0 and gets its real size from
        // the `file_size` header of the upload step.
        const auto id = open("c", 0);
        json(200, instagram_container
                      ? instagram_container(0)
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
      // The id's first letter tells the kind: "c" for containers, "m1" for the media that
      // publishing returns, "r" for reels. The prefixes passed to `open` must stay in line with
      // this pattern.
      const std::string id = m[1];
      step = id[0] == 'c' ? "ig-status" : id[0] == 'm' ? "ig-permalink" : "fbr-status";
      work = [&, id] {
        if (id == "m1") return json(200, R"({"permalink":"https://ig.test/reel/m1/"})");
        if (id[0] == 'c')
          return json(200, complete(id) ? R"({"status_code":"FINISHED"})" : R"({"status_code":"IN_PROGRESS"})");
        const char* state = ++polls_[id] >= 1 ? "ready" : "processing";
        json(200, R"({"status":{"video_status":")" + std::string(state) +
                      R"(","uploading_phase":{"bytes_transferred":)" + std::to_string(size_of(id)) + "}}}");
      };
    } else if (is("POST", R"(/v23\.0/([^/]+)/videos)")) {
      // The three Facebook phases share one address. A multipart body marks a chunk, and
      // `upload_phase` tells finish from start.
      const bool multipart = header(r, "content-type").rfind("multipart/", 0) == 0;
      step = multipart                                                           ? "fb-transfer"
             : form.count("upload_phase") && form.at("upload_phase") == "finish" ? "fb-finish"
                                                                                 : "fb-start";
      work = [&, multipart] {
        if (step == "fb-start") {
          const auto id = open("v", std::stoull(form.at("file_size")));
          return json(200, "{" + range_text(0, std::stoull(form.at("file_size"))) + R"(,"upload_session_id":"s-)" + id +
                               R"(","video_id":")" + id + "\"}");
        }
        if (multipart) {
          auto parts = multipart_of(r);
          // The session id is the video id behind "s-", so dropping two characters gives the
          // upload back.
          const std::string id = parts["upload_session_id"].substr(2);
          const uint64_t start = std::stoull(parts["start_offset"]);
          if (!write(id, start, parts["video_file_chunk"])) return json(400, "{}");
          // The next range starts where this chunk ended, so the client is led through the file by
          // the answers.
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
        const std::string life =
            x_expires_after ? R"(,"expires_after_secs":)" + std::to_string(*x_expires_after) : std::string();
        json(200, x_media ? x_media(0) : R"({"data":{"id":")" + id + "\"" + life + "}}");
      };
    } else if (is("POST", R"(/2/media/upload/([^/]+)/(append|finalize))")) {
      const std::string id = m[1];
      step = std::string(m[2]) == "append" ? "x-append" : "x-finalize";
      work = [&, id] {
        if (step == "x-finalize") {
          return json(complete(id) ? 200 : 400,
                      R"({"data":{"processing_info":{"state":"pending","check_after_secs":0}}})");
        }
        auto parts = multipart_of(r);
        // The offset comes from the index alone, so segments before the last must be exactly 4
        // MiB: segment 2 goes to byte 8388608.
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
            // The prefix "urn:li:video:" is 13 characters, so the address carries only the serial
            // number, and the part route puts the prefix back.
            part["uploadUrl"] = base + "/li-up/" + id.substr(13) + "/" + std::to_string(i);
            part["firstByte"] = at;
            // The last byte is inclusive. A 7 MiB video gives 0 to 3145727, 3145728 to 6291455 and
            // 6291456 to 7340031.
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
        // Part 0 is tagged "e0", part 1 "e1" and so on, so a test can check the order of the ids
        // that finalizing leaves in `etags_seen`.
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
    int n = 0;
    {
      // The lock ends with this block. The work takes it again through `open`, `write` and the
      // other helpers, and a std::mutex cannot be locked twice by one thread.
      std::lock_guard lock(m_);
      n = ++counts_[step];
      targets_[step].push_back(r.target);
      if (r.body.size() <= 64 * 1024) bodies_[step].push_back(r.body);
      auto it = faults.find(step);
      if (it != faults.end() && it->second.skip > 0) {
        --it->second.skip;
      } else if (it != faults.end() && it->second.times > 0) {
        --it->second.times;
        fault = it->second;
      }
    }
    // Hold comes before status, status before `answer_for`, and that before the real work. A cut
    // therefore matters only when the work runs.
    if (fault.hold) {
      ++held_;
      c.wait_closed(60'000);
      --held_;
      return;
    }
    if (fault.status) return c.answer(fault.status, fault.body);
    if (answer_for) {
      if (auto text = answer_for(step, n)) return c.answer(200, *text, "Content-Type: application/json\r\n");
    }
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
  // Serials count from 1 for each prefix, giving "tt1", "tt2", "c1". The buffer is filled to the
  // declared size at once, so that chunks can be written in any order.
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
    // Only an upload without a size is set up, so a resumed request that repeats `file_size` keeps
    // the bytes already received.
    if (u.size == 0) u = Upload{size, std::string(size, '\0'), 0};
  }
  // Refuses an unknown id or a chunk that runs past the declared size, and then changes nothing.
  // `received` adds the full length of a repeated chunk as well; the logged spans are what let
  // `written_twice` notice it.
  bool write(const std::string& id, uint64_t offset, const std::string& bytes) {
    std::lock_guard lock(m_);
    auto it = uploads_.find(id);
    if (it == uploads_.end() || offset + bytes.size() > it->second.size) return false;
    it->second.bytes.replace(offset, bytes.size(), bytes);
    it->second.received += bytes.size();
    writes_[id].emplace_back(offset, bytes.size());
    return true;
  }
  // Compares byte counts, so an upload still at size 0 is complete.
  bool complete(const std::string& id) {
    std::lock_guard lock(m_);
    auto it = uploads_.find(id);
    return it != uploads_.end() && it->second.received >= it->second.size;
  }
  uint64_t declared(const std::string& id) {
    std::lock_guard lock(m_);
    return uploads_[id].size;
  }
  // The bytes received so far, not the declared size, which `declared` returns.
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
  std::map<std::string, std::vector<std::string>> bodies_;
  std::map<std::string, std::vector<std::pair<uint64_t, uint64_t>>> writes_;  // offset, length by upload
  // Atomic because `held()` reads it without the mutex while other threads are waiting.
  std::atomic<int> held_{0};
  std::map<std::string, uint64_t> serial_;
  // One per thread, so requests served at the same time on different threads do not overwrite each
  // other's reply.
  thread_local static inline std::function<void()> reply_;
};

class UploadNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net::test_hosts_supported() || !memory_credentials_supported()) GTEST_SKIP() << "a build without test hosts";
    use_memory_credentials(true);
    fake.base = web.url("");
    // The reels start answer names no upload address, so the client's default one has to lead back
    // to this server.
    net->origins.facebook_upload = web.url("");
    for (const char* key : {"tiktok:tt-1", "instagram:1784", "facebook:104233", "x:42", "linkedin:urn:li:person:7"}) {
      Account a;
      a.key = key;
      // Splits at the first colon only: "linkedin:urn:li:person:7" gives "linkedin" and
      // "urn:li:person:7".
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

  // The bytes come from a generator with a fixed seed, so one size always gives the same file, and
  // a chunk stored at a wrong offset shows up as a difference. `source` keeps the latest video for
  // comparing with `stored`.
  fs::path video(uint64_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = static_cast<char>(x);
    }
    const fs::path p = dir / ("clip-" + std::to_string(size) + ".mp4");
    // The temporary stream closes at the end of this statement, so the file is fully written
    // before its path is returned.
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
    // Both lists grow under one lock, so entry i of `changes` and entry i of `sent` come from the
    // same call. The callback holds `this`, so the run must not outlive the fixture.
    run.on_change = [this](const UploadRun& r) {
      std::lock_guard lock(changes_lock);
      changes.push_back(r.session);
      sent.push_back(r.sent);
    };
    return run;
  }

  // The order of these members matters: `web` calls into `fake`, and `hosts` and `net` are built
  // from `web` and `dir`. Destruction runs in reverse, so the server goes before the fake it
  // calls.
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

}  // namespace fennlow::social::fakes
