#pragma once
// The upload queue: the only owner of the job list and of "uploads.json".
// Every change is one load-change-save under one lock; each job runs in a
// task of its own that the user's pause and cancel reach through its
// `StopSignal`; at most three jobs send at once.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "social/social_net.h"
#include "social/uploads/upload_jobs.h"

namespace fennlow::social {

// Hands a job's view to the page as the event "social-upload".
using UploadNotifier = std::shared_ptr<const std::function<void(const Json& view)>>;
UploadNotifier upload_context(SocialNet& net);

// How a change is saved: at once, or as progress (see `progress_gap`).
enum class UploadSave { now, progress };

// The one way to the job list: loads it on first use, applies the change and
// saves when the list changed.
void with_upload_jobs(SocialNet& net, const std::function<void(std::vector<Job>&)>& change,
                      UploadSave save = UploadSave::now);
std::optional<Job> find_upload_job(SocialNet& net, const std::string& id);
// Replaces the job with the same id in place, or appends it.
void store_upload_job(SocialNet& net, const Job& job);
std::vector<Job> list_upload_jobs(SocialNet& net);
// Stamps `updated`, stores the job (only while it is still in the list: a
// job removed meanwhile never comes back) and tells the page.
void update_upload_job(SocialNet& net, Job& job, const UploadNotifier& notifier, UploadSave save = UploadSave::now);

// Starts the job's task unless one runs.
void start_upload_job(SocialNet& net, const std::string& id, const UploadNotifier& notifier);
// 1 pause, 2 cancel; true when a running task received it.
bool signal_upload(SocialNet& net, const std::string& id, uint8_t value);
bool upload_running(SocialNet& net, const std::string& id);

// "pause", "resume", "cancel" or "forget"; any other word is refused.
Status control_upload(SocialNet& net, const std::string& id, std::string_view action, const UploadNotifier& notifier);
// Cancels and removes every job of the given accounts.
void forget_account_uploads(SocialNet& net, const std::vector<std::string>& keys);

// How long after start the program starts the unfinished jobs again.
inline constexpr std::chrono::seconds kResumeUploadsAfter{3};
// Starts the unfinished jobs.
void resume_uploads(SocialNet& net);

// A turn to send: waits while three other jobs send, in creation order.
// Ends early with the stop reason of the job's signal.
class SendSlot {
 public:
  static Result<SendSlot> take(SocialNet& net, const Job& job, const StopSignal& signal);
  SendSlot(SendSlot&& other) noexcept : net_(other.net_) { other.net_ = nullptr; }
  SendSlot& operator=(SendSlot&&) = delete;
  ~SendSlot();

 private:
  explicit SendSlot(SocialNet* net) : net_(net) {}
  SocialNet* net_;
};

}  // namespace fennlow::social
