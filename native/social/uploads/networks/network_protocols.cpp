/*
 * Runs the upload protocol that matches a platform against a queued job. The job is copied into an
 * `UploadRun`, the protocol works on that copy, and the run's hooks carry its changes back into
 * the job before the running job is updated. A last copy after the protocol returns covers success
 * and failure alike.
 */
#include "social/uploads/networks/network_protocols.h"

#include "social/uploads/networks/facebook_upload.h"
#include "social/uploads/networks/instagram_upload.h"
#include "social/uploads/networks/linkedin_upload.h"
#include "social/uploads/networks/tiktok_upload.h"
#include "social/uploads/networks/transport.h"
#include "social/uploads/networks/x_upload.h"

namespace fennlow::social {

Result<PostOutcome> upload_to_network(UploadRun& run, Platform platform, bool as_reel) {
  switch (platform) {
    case Platform::tiktok: return upload_tiktok(run);
    case Platform::instagram: return upload_instagram_reel(run);
    case Platform::facebook: return as_reel ? upload_facebook_reel(run) : upload_facebook_video(run);
    case Platform::x: return upload_x_video(run);
    case Platform::linkedin: return upload_linkedin_video(run);
    case Platform::youtube: break;
  }
  return AppError::invalid("That network isn't set up for uploads.");
}

}  // namespace fennlow::social

namespace fennlow::social {

namespace {

// The state moves one way here: a set flag makes the job processing, while a clear flag leaves the
// job's state as it was.
void copy_back(const UploadRun& run, Job& job) {
  job.session = run.session;
  job.sent = run.sent;
  job.notes = run.notes;
  if (run.processing) job.state = UploadState::processing;
}

}  // namespace

Result<PostResult> upload_network_job(RunningJob& running, Platform platform) {
  Job& job = running.job;
  UploadRun run{running.net};
  run.signal = running.signal();
  run.account = job.account;
  run.file = job.file;
  run.size = job.size;
  run.request = job.request;
  run.session = job.session;
  run.sent = job.sent;
  run.notes = job.notes;
  run.processing = job.state == UploadState::processing;
  run.on_change = [&](const UploadRun& r) {
    copy_back(r, job);
    running.update();
  };
  run.on_progress = [&](const UploadRun& r) {
    copy_back(r, job);
    running.update(UploadSave::progress);
  };
  // Protocols get back the link's checked text, so they store and connect to that form and not to
  // the raw text the network sent.
  run.check_url = [&](const std::string& url, const std::vector<std::string>& suffixes) -> Result<std::string> {
    FEN_TRY(link, check_upload_url(running.net.https_only, url, suffixes));
    return link.text;
  };
  auto outcome = upload_to_network(run, platform, job.request.as_reel);
  // Must come before the error return: a note added just before the protocol ends has passed
  // through no hook yet and would be lost.
  copy_back(run, job);
  if (!outcome.ok()) return outcome.error();
  return PostResult{outcome.value().post_id, outcome.value().url};
}

}  // namespace fennlow::social
