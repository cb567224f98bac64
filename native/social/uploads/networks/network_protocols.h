#pragma once
// The upload protocols of TikTok, Instagram, Facebook, X and LinkedIn as the
// runner calls them: the running job becomes the protocol's `UploadRun`, and
// every change the protocol makes goes back into the job and out to the page.
#include "social/platforms.h"
#include "social/uploads/networks/protocol_run.h"
#include "social/uploads/upload_runner.h"

namespace fennlow::social {

// Facebook posts a Reel when `as_reel`, else a Page video. YouTube is not
// one of these: invalid "That network isn't set up for uploads.".
Result<PostOutcome> upload_to_network(UploadRun& run, Platform platform, bool as_reel);

// The protocol of one of the five networks for a running job.
Result<PostResult> upload_network_job(RunningJob& running, Platform platform);

}  // namespace fennlow::social
