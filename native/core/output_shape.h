#pragma once
// What an admitted ffmpeg job asks to make, read from its own arguments and
// filters: how long its output may run or how many frames it has, and the
// largest frame, pixel format, frame rate and sound it names. ffmpeg itself
// holds an output to its "-t" and "-frames", so a bound taken from them is
// one the page cannot stretch; the rest only ever raises what is expected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fennlow {

// One "-i" of a job and the options before it that cut what is read of it.
struct InputRead {
  size_t at = 0;                  // the index of the "-i"'s value among the arguments
  double start = 0;               // its "-ss"
  std::optional<double> seconds;  // its "-t"
};

struct OutputShape {
  std::optional<double> seconds;   // the output's "-t"
  std::optional<uint64_t> frames;  // the output's "-frames:v" (or "-frames", "-vframes")
  uint64_t pixels = 0;             // the largest frame named ("-s", a source's size, a scale or pad)
  double bytes_per_pixel = 0;      // the heaviest pixel format named ("-pix_fmt", a format filter)
  double frame_rate = 0;           // the highest frame rate named ("-r", "-framerate", a filter's rate)
  uint64_t channels = 0;           // the most channels named ("-ac", a channel layout)
  double sample_rate = 0;          // the highest sample rate named ("-ar", an audio filter's rate)
  bool endless = false;            // an input loops ("-loop 1", "-stream_loop N") with no "-t" of its own
  bool stretches_time = false;     // a filter may make the output last longer than its inputs
  // How much faster than what it reads each kind plays, as its filters say
  // ("setpts=PTS/2", "atempo=2"); none where a filter changes that kind's
  // time in a way not read here.
  std::optional<double> picture_speed = 1.0, sound_speed = 1.0;
  std::vector<InputRead> reads;   // every input, in order
  double start = 0;               // the output's "-ss": what it drops of what it reads
  bool no_picture = false;        // the output's "-vn"
  bool no_sound = false;          // the output's "-an"
  bool shortest = false;          // the output's "-shortest": it ends with its shortest input
  std::vector<std::string> maps;  // the output's "-map" values
};

// `args` as ffmpeg is given them (the output last); `filters`, the graph file's
// text when the job has one. Inline graphs ("-filter_complex", "-vf", "-af")
// are read from the arguments.
OutputShape read_output_shape(const std::vector<std::string>& args, std::string_view filters = {});

// What a pixel takes when nothing says: four 16-bit samples.
inline constexpr double kUnknownPixelBytes = 8;
// The bytes of one pixel of a pixel format as it sits in memory;
// kUnknownPixelBytes for a format not known here.
double pixel_format_bytes(std::string_view name);

}  // namespace fennlow
