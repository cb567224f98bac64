#pragma once
// Whether a finished ffmpeg output holds what its job asked for: its picture's
// frames and its length, as ffprobe reads them from the output's own packets
// (every packet counted: a read with no decoding, far cheaper than the run
// that wrote them), never from what its header says.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/sidecar.h"

namespace fennlow {

// One picture or sound stream of an output: its packets, and the earliest
// time and the latest end among them (a packet's time plus its length).
struct HeldStream {
  int64_t index = 0;
  bool picture = false;
  uint64_t packets = 0;
  std::optional<double> start, end;
  double frame_rate = 0;
};

struct OutputHolding {
  std::vector<HeldStream> streams;
  // A single picture file (a poster, a contact sheet): one picture, no length.
  bool still = false;
};

// What the output of `file` holds. An output ffprobe cannot read at all holds
// nothing; ffprobe missing or stopped is its error.
Result<OutputHolding> read_output_holding(const std::filesystem::path& file, const RunWatch& watch);

// What a job asked of its output: a picture (at least `frames` of them), and
// how long its picture and its sound, where it keeps them, must each last.
struct OutputAsk {
  bool picture = false;
  uint64_t frames = 0;
  std::optional<double> picture_seconds, sound_seconds;
  double frame_rate = 0;  // the rate named or read, for the frame or two allowed
};

// The whole sentence that says what the output lacks, or none when each
// picture and sound it holds lasts what was asked of it within a frame or two.
std::optional<std::string> output_shortfall(const OutputHolding& held, const OutputAsk& asked);

// The same for a folder of numbered pictures: `pictures` files in it.
std::optional<std::string> sequence_shortfall(uint64_t pictures, const OutputAsk& asked);

}  // namespace fennlow
