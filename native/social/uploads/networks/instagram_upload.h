#pragma once
// Instagram Reels: a resumable container, the file to its upload address,
// the container's status, the publish (once), the permalink.
#include "social/uploads/networks/protocol_run.h"

namespace fennlow::social {

Result<PostOutcome> upload_instagram_reel(UploadRun& run);

}  // namespace fennlow::social
