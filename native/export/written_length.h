#pragma once
// An export is done only when the file ffmpeg wrote lasts as long as the
// timeline: its picture and its sound are read back (packet times, no
// decoding) before the file takes its final name.
#include <filesystem>

#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

// ok when the picture and the sound of `file` last `duration` seconds, to
// within one frame of its picture either way; a file shorter or longer than
// that, or one that cannot be read back, fails with a sentence for the user.
Status check_written_length(const std::filesystem::path& file, double duration, CancelSignal* cancel);

}  // namespace fennlow
