#pragma once
// The task that runs one upload job: it re-reads the job, checks that the
// video is still the file that was queued, waits for a scheduled time where
// the network has no schedule of its own, waits for its turn to send, hands
// the job to its network's protocol and turns the answer into the job's
// final state; a finished post goes into the posts cache.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "social/platforms.h"
#include "social/social_net.h"
#include "social/uploads/upload_jobs.h"
#include "social/uploads/upload_queue.h"

namespace fennlow::social {

// What a protocol is handed: the task's working copy of the job and what it
// needs around it. A protocol reads the job's file, `request` and `session`,
// changes `sent`, `session`, `notes` and sets "processing" once the file is
// sent, publishing each change with `update()`. It answers the post
// (`PostResult`) or an `AppError`; a pause or cancel ends it with the stop
// reason (kinds `paused` and `cancelled`), which `stopped()` gives and every
// request made with `signal()` ends with.
struct RunningJob {
  SocialNet& net;
  Job& job;
  const StopSignal& stop;
  UploadNotifier notifier;
  // The job's turn to send, held from its first byte until the network has
  // the whole file ("processing"): waiting for the network's processing takes
  // no turn from the jobs queued behind it.
  std::optional<SendSlot> slot;

  const StopSignal* signal() const { return &stop; }
  // The stop reason once the user paused or cancelled the job.
  std::optional<AppError> stopped() const;
  // Stamps, stores and announces the job; gives up the turn to send once processing.
  // Progress is written at most once per `progress_gap`, other changes at once.
  void update(UploadSave save = UploadSave::now);
  void progress(uint64_t confirmed);
};

using UploadProtocol = std::function<Result<PostResult>(RunningJob&)>;

// The protocol of a network, or none while its uploads are not built
// (`social_publish` then refuses the network as not set up). TikTok's road
// (init, chunks, publish status) is one protocol like the others.
std::optional<UploadProtocol> upload_protocol(Platform platform);

inline constexpr const char* kVideoChanged = "The video changed or moved since it was queued. Publish it again.";

// Opens the job's file without blocking and checks it is the one queued:
// a regular file of the same size and modification time, not one of the
// program's own private files.
Status check_upload_file(SocialNet& net, const Job& job);

// The task body, started only by `start_upload_job`.
void run_upload_job(SocialNet& net, const std::string& id, std::shared_ptr<StopSignal> signal, UploadNotifier notifier);

// Adds a finished upload to the posts cache (skipped when the account is gone).
void record_uploaded_post(SocialNet& net, const Job& job, const PostResult& result);

}  // namespace fennlow::social
