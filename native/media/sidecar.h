#pragma once
// What only the media engine's own runs add to the sidecar runner of core.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sidecar.h"

namespace fennlow {

// How long bulk readers (sound decoding, waveforms) let ffmpeg's small writes
// gather in the pipe: ffmpeg writes each audio frame, a few hundred bytes,
// and waking for each costs more processor time than the decode.
inline constexpr std::chrono::milliseconds kGatherOutput{4};

// The last arguments of a run that writes one picture to `file`: "-update 1"
// has the writer take the name as it is.
std::vector<std::string> single_picture_output(const std::filesystem::path& file);

}  // namespace fennlow
