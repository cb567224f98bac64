#pragma once
// The page's upload commands: publish a video to chosen accounts, list the
// jobs, and pause, resume, cancel or forget one.
#include <string>
#include <vector>

#include "core/path_scope.h"
#include "ipc/dispatcher.h"
#include "social/social_net.h"
#include "social/uploads/upload_jobs.h"

namespace fennlow::social {

inline constexpr size_t kMostTargets = 24;

// Checks every target before any job is made; then stores and starts one job
// per target and answers their views in target order.
Result<Json> publish_uploads(SocialNet& net, const PathScope& scope, const std::string& file,
                             const std::vector<Target>& targets);
// Every job's view, newest first; equal times keep queue order.
Json uploads_json(SocialNet& net);

void register_upload_commands(Dispatcher& dispatcher);

}  // namespace fennlow::social
