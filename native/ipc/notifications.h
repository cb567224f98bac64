#pragma once
// System notifications of finished jobs.
#include <filesystem>

#include "base/result.h"
#include "core/settings.h"
#include "ipc/host.h"

namespace fennlow {

// Shows the notification of a finished job, unless the window "main" has the
// focus (the user is looking at the program) or the settings forbid it. Reads
// the settings each time. A failure to show it is returned; callers ignore it.
Status notify_finished(Host& host, const std::filesystem::path& data_dir, const FinishEvent& event);

}  // namespace fennlow
