#pragma once
// Upload jobs: one video going to one connected account. The job record with
// its posting options and outcome, the page's view of it, the per-network
// resume record kept inside it, and "uploads.json", where the whole list
// survives restarts.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace fennlow::social {

enum class UploadState : uint8_t { queued, waiting, uploading, processing, paused, done, failed, cancelled };

const char* upload_state_name(UploadState s);
std::optional<UploadState> upload_state_from_name(std::string_view name);
// queued, waiting, uploading and processing: work a restart starts again.
bool is_unfinished(UploadState s);
// done, failed and cancelled: never run again.
bool is_final(UploadState s);

struct PostRequest {
  std::string title;
  std::string caption;
  std::vector<std::string> tags;
  std::string privacy;
  std::optional<int64_t> publish_at;
  std::optional<uint64_t> cover_ms;
  std::optional<std::string> thumbnail;
  std::optional<std::string> category_id;
  bool made_for_kids = false;
  std::optional<std::string> playlist_id;
  bool draft = false;
  bool disable_comment = false;
  bool disable_duet = false;
  bool disable_stitch = false;
  bool brand_content = false;
  bool brand_organic = false;
  std::optional<bool> share_to_feed;
  bool as_reel = false;
};

struct PostResult {
  std::string post_id;
  std::optional<std::string> url;
};

struct Job {
  std::string id;
  std::string account;
  std::string platform;
  std::string file;
  uint64_t size = 0;
  uint64_t modified = 0;
  PostRequest request;
  UploadState state = UploadState::queued;
  uint64_t sent = 0;
  Json session = Json::object();
  std::optional<PostResult> result;
  std::optional<std::string> error;
  std::vector<std::string> notes;
  int64_t created = 0;
  int64_t updated = 0;
};

// One entry of the publish command's targets.
struct Target {
  std::string account;
  PostRequest request;
  std::optional<std::string> file;
};

Json post_request_json(const PostRequest& r);
Json post_result_json(const PostResult& r);
Json job_json(const Job& job);
// None when a required member is missing or any member has the wrong type.
std::optional<PostRequest> post_request_from_json(const Json& j);
std::optional<PostResult> post_result_from_json(const Json& j);
std::optional<Job> job_from_json(const Json& j);
std::optional<Target> target_from_json(const Json& j);

// The bytes of "uploads.json": one compact array, keys in record order.
std::string save_upload_jobs(const std::vector<Job>& jobs);
// The whole list, or an error when any part of the file can't be understood.
Result<std::vector<Job>> load_upload_jobs(std::string_view bytes);

// The file's modification time in whole Unix seconds; 0 when unreadable or before 1970.
uint64_t file_modified_seconds(const std::filesystem::path& path);

// The job as the page sees it: no posting options, no resume record.
Json upload_job_view(const Job& job);

// The resume record. A setter first makes `session` an object when it is not one.
std::optional<std::string> session_text(const Job& job, std::string_view key);
std::optional<int64_t> session_int(const Job& job, std::string_view key);
bool session_flag(const Job& job, std::string_view key);
void set_session_flag(Job& job, std::string_view key);
void set_session_text(Job& job, std::string_view key, std::string value);
void set_session_int(Job& job, std::string_view key, int64_t value);
void set_session_uint(Job& job, std::string_view key, uint64_t value);
void set_session_zero(Job& job, std::string_view key);
void set_session_json(Job& job, std::string_view key, Json value);

// Appends a note unless an equal one is there.
void add_job_note(Job& job, const std::string& text);

// The upload queue's own state inside `SocialNet`.
struct UploadQueueState {
  // The job list, loaded on first use; every load-change-save holds it.
  std::mutex lock;  // "upload jobs"
  std::optional<std::vector<Job>> jobs;
  // The file on disk could not be understood: it is moved aside before the
  // first write, never overwritten.
  bool damaged = false;
  // The list as the file holds it (as loaded, or last written): a change
  // that leaves it the same writes nothing.
  std::string saved;
  // Progress alone (with a chunk's place in the resume record) is written at
  // most once per `progress_gap`: YouTube's own status query is what its
  // resumed upload trusts, and the other networks get the chunks of a lost
  // last second again from the record's place, as after a kill between a
  // chunk's answer and its write. `held` is the list with progress not yet
  // written (a look at the list never writes it), `written` the time of the
  // last write.
  std::chrono::steady_clock::duration progress_gap = std::chrono::seconds(1);
  std::string held;
  std::chrono::steady_clock::time_point written;

  // At most `kSendingAtOnce` jobs send at once; the others wait their turn
  // in creation order.
  std::mutex slots_lock;  // "send slots"
  std::condition_variable slots_changed;
  size_t sending = 0;
  struct Waiter {
    int64_t created;
    uint64_t order;
    std::string id;
  };
  std::vector<Waiter> waiting;
  uint64_t next_order = 0;

  // How a job's task is started (the run time's blocking pool; a thread of
  // its own when unset) and how the page is told ("social-upload").
  std::function<void(std::function<void()>)> spawn;
  // Job tasks alive, to the last thing they do.
  std::atomic<int> tasks{0};
  std::function<void(const std::string& event, const Json& payload)> emit;
  // Whether a canonical path names one of the program's own private files.
  std::function<bool(const std::filesystem::path&)> is_private_file;
};

inline constexpr size_t kSendingAtOnce = 3;

}  // namespace fennlow::social
