#pragma once
// Helpers of the media engine's tests: which ffmpeg the engine runs (the real
// one beside the programs, or the fake scripts), and fixtures made by ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/sidecar.h"
#include "platform/process.h"
#include "tests/test_support.h"

namespace fennlow::test {

inline std::filesystem::path real_sidecars() { return bin_dir(); }
inline std::filesystem::path fake_sidecars() { return source_dir() / "tests/fake_sidecars"; }

// Points the engine at a sidecar folder for the life of the object.
class UseSidecars {
 public:
  explicit UseSidecars(const std::filesystem::path& folder) { set_sidecar_folder(folder); }
  ~UseSidecars() { set_sidecar_folder(std::nullopt); }
};

// Where an expected argument list reads kGuard, the input options of every
// file from the user (file_input_guard_args()) stand.
inline const std::string kGuard = "<input guard>";
inline std::vector<std::string> with_guard(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    if (a != kGuard) {
      out.push_back(a);
      continue;
    }
    for (auto& g : file_input_guard_args()) out.push_back(std::move(g));
  }
  return out;
}

// A DASH manifest naming "secret.mp4" beside it, which ffmpeg 5.1 would read.
inline const std::string kDashManifest =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" mediaPresentationDuration=\"PT1S\" "
    "minBufferTime=\"PT1S\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\">\n"
    " <Period><AdaptationSet mimeType=\"video/mp4\">\n"
    "  <Representation id=\"1\" bandwidth=\"1000\" codecs=\"avc1.64000a\" width=\"64\" height=\"64\">\n"
    "   <BaseURL>secret.mp4</BaseURL>\n"
    "  </Representation>\n"
    " </AdaptationSet></Period>\n"
    "</MPD>\n";

// Makes a fixture with ffmpeg: `make(args)` runs `ffmpeg` on `args`, the last of
// which is the output. Each run pays ffmpeg's start (a couple of hundred libraries
// loaded and relocated, most of a CPU second on a busy machine) and its encoding;
// the same arguments make the same file. So when every input is a lavfi source
// (nothing read from a file) the file is made once into a cache folder of the
// build, shared by all the test processes, and copied to the output from there.
// Any other fixture is made by `make` itself. (In test_support.cpp, which knows
// the build's folders.)
bool make_cached_media(const std::filesystem::path& ffmpeg, const std::vector<std::string>& args,
                       const std::function<bool(const std::vector<std::string>&)>& make);

// Runs the real ffmpeg with `args` (lavfi sources and the output); true when it ended well.
// A file made of lavfi sources alone comes from the fixture cache that the test
// processes of a build share (see make_cached_media).
inline bool make_media(const std::vector<std::string>& args) {
  auto run = [](const std::vector<std::string>& ffmpeg_args) {
    SpawnOptions options;
    options.program = real_sidecars() / "ffmpeg";
    options.args = {"-v", "error", "-y"};
    options.args.insert(options.args.end(), ffmpeg_args.begin(), ffmpeg_args.end());
    options.out = ChildOutput::Null;
    options.err = ChildOutput::Null;
    auto child = ChildProcess::spawn(options);
    return child.ok() && child.value().wait().success();
  };
  return make_cached_media(real_sidecars() / "ffmpeg", args, run);
}

// A container that writes sound and picture starting apart, with the codecs it is
// usually found with.
struct ApartContainer {
  std::string ext;
  std::vector<std::string> codecs;
};
inline const std::vector<ApartContainer>& apart_containers() {
  static const std::vector<ApartContainer> all{
      {"mkv", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}},
      {"mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
      {"webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"}},
      {"ts", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "mp2"}},
  };
  return all;
}
// The ffmpeg arguments (output last) of 2.5 s of picture starting at `picture_at` and
// 2.2 s of sound starting at `sound_at` (seconds into the file) whose one click lies
// 1 s into the sound.
inline std::vector<std::string> click_video_args(const ApartContainer& c, const std::string& picture_at,
                                                 const std::string& sound_at, const std::string& output) {
  std::vector<std::string> args{"-itsoffset", picture_at, "-f", "lavfi", "-i",
                                "testsrc=size=64x48:rate=25:duration=2.5", "-itsoffset", sound_at, "-f", "lavfi", "-i",
                                "aevalsrc='if(between(t,1,1.01),0.8,0)':s=48000:d=2.2", "-map", "0:v", "-map", "1:a",
                                // As written: a constant-rate muxer would fill the picture's late start with copies.
                                "-fps_mode", "passthrough"};
  args.insert(args.end(), c.codecs.begin(), c.codecs.end());
  args.push_back(output);
  return args;
}

// Seconds of sound a file's first sound stream holds, counted by decoding it all.
inline std::optional<double> decoded_sound_seconds(const std::filesystem::path& file) {
  auto out = run_sidecar("ffprobe", {"-v", "quiet", "-select_streams", "a:0", "-show_entries",
                                     "stream=sample_rate:frame=nb_samples", "-of", "csv", file.string()});
  if (!out.ok()) return std::nullopt;
  double samples = 0, rate = 0;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double value = std::stod(line.substr(comma + 1));
    (line.starts_with("stream,") ? rate : samples) += value;
  }
  if (rate <= 0) return std::nullopt;
  return samples / rate;
}

// Sound files whose headers count 10 s, cut to their first half (as a download cut short is):
// names and the ffmpeg arguments of the whole file, before its name.
struct CutSound {
  std::string name;
  std::vector<std::string> codecs;
};
inline const std::vector<CutSound>& cut_sounds() {
  static const std::vector<CutSound> all{
      {"half.flac", {"-c:a", "flac"}},
      // LAME writes its header, with the frames' count and bytes, first.
      {"half.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
      {"half_vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}},
      {"half.aiff", {"-c:a", "pcm_s16be"}},
  };
  return all;
}
inline bool make_cut_sound(const CutSound& sound, const std::filesystem::path& folder) {
  const std::filesystem::path whole = folder / ("whole_" + sound.name);
  std::vector<std::string> args{"-f", "lavfi", "-i", "sine=f=440:d=10", "-ac", "2"};
  args.insert(args.end(), sound.codecs.begin(), sound.codecs.end());
  args.push_back(whole.string());
  if (!make_media(args)) return false;
  const std::string bytes = read_text(whole);
  write_text(folder / sound.name, bytes.substr(0, bytes.size() / 2));
  return true;
}

// A lavfi source of 64x48 frames that say which frame they are: a grid of 4 x 4 cells, the
// first always white, the other fifteen the frame's number in binary (lowest first).
inline std::string coded_picture_source(const std::string& rate, const std::string& seconds) {
  const std::string cell = "(floor(X/16)+4*floor(Y/12))";
  return "color=c=black:s=64x48:r=" + rate + ":d=" + seconds + ",format=gray,geq=lum='if(eq(" + cell +
         ",0),255,255*mod(floor(N/pow(2," + cell + "-1)),2))',format=yuv420p";
}

// A decoded frame of a coded picture: its time (seconds, as ffmpeg gives it) and the number it
// shows (-1: none readable, such as a black frame).
struct CodedFrame {
  double time = 0;
  int number = -1;
};

// Every frame of a file's first picture stream, each once as decoded, in the order shown.
inline std::vector<CodedFrame> read_coded_frames(const std::filesystem::path& file) {
  constexpr size_t kW = 64, kH = 48;
  std::vector<CodedFrame> frames;
  auto times = run_sidecar("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                       "-of", "csv=p=0", file.string()});
  auto pixels = run_sidecar("ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                                       "-s", "64x48", "-pix_fmt", "gray", "-f", "rawvideo", "-"});
  EXPECT_TRUE(times.ok() && pixels.ok()) << file;
  if (!times.ok() || !pixels.ok()) return frames;
  std::istringstream lines(*times);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) frames.push_back({std::stod(line), -1});
  }
  const std::string& raw = *pixels;
  EXPECT_EQ(raw.size(), frames.size() * kW * kH) << file << ": as many pictures as times";
  for (size_t f = 0; f < frames.size() && (f + 1) * kW * kH <= raw.size(); ++f) {
    const auto* plane = reinterpret_cast<const unsigned char*>(raw.data() + f * kW * kH);
    int number = 0;
    bool marked = false;
    for (size_t c = 0; c < 16; ++c) {
      const size_t cx = (c % 4) * 16 + 8, cy = (c / 4) * 12 + 6;
      int sum = 0;
      for (int dy = -2; dy <= 2; dy += 2)
        for (int dx = -3; dx <= 3; dx += 3) sum += plane[(cy + dy) * kW + cx + dx];
      const bool white = sum / 9 > 128;
      if (c == 0)
        marked = white;
      else if (white)
        number |= 1 << (c - 1);
    }
    frames[f].number = marked ? number : -1;
  }
  return frames;
}

// A picture that says which frame it is: 160×36, ten cells 16 pixels wide from the left, each
// white where its bit of the frame's number (counted from the source's first frame) is set.
// Scaled to any height, the cells stay in their tenths of the width.
inline constexpr int kCodedWidth = 160;
inline constexpr int kCodedHeight = 36;
inline std::string coded_frames_source(const std::string& seconds, const std::string& rate = "25") {
  return "nullsrc=s=160x36:r=" + rate + ":d=" + seconds +
         ",geq=lum='if(mod(floor(N/pow(2,floor(X/16))),2),235,16)':cb=128:cr=128";
}

// The frame numbers that coded pictures (JPEG files of any height) show, in order; -1 where a
// picture could not be read. One ffmpeg run for all of them.
inline std::vector<int> read_frame_codes(const std::vector<std::filesystem::path>& pictures,
                                         const std::filesystem::path& scratch) {
  std::vector<std::string> args;
  for (const auto& picture : pictures) args.insert(args.end(), {"-i", picture.string()});
  std::vector<std::filesystem::path> raws;
  for (size_t i = 0; i < pictures.size(); ++i) {
    raws.push_back(scratch / ("code" + std::to_string(i) + ".gray"));
    args.insert(args.end(), {"-map", std::to_string(i) + ":v", "-frames:v", "1", "-vf", "scale=160:36", "-f",
                             "rawvideo", "-pix_fmt", "gray", raws.back().string()});
  }
  std::vector<int> codes(pictures.size(), -1);
  if (pictures.empty() || !make_media(args)) return codes;
  for (size_t i = 0; i < raws.size(); ++i) {
    std::ifstream in(raws[i], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < size_t{kCodedWidth} * kCodedHeight) continue;
    int n = 0;
    for (int bit = 0; bit < 10; ++bit) {
      if (static_cast<unsigned char>(bytes[18 * kCodedWidth + 8 + 16 * bit]) > 128) n |= 1 << bit;
    }
    codes[i] = n;
  }
  return codes;
}

// Everyday files whose media time (from the first picture) is not the container's: "mkv" whose
// timestamps start at 3 s, "webm" cut with its timestamps kept (-ss 5.3 -copyts -c copy),
// "mp4-sound-first" whose picture starts 0.4 s after its sound, "ts" (an MPEG-TS, its sound
// 0.4 s first too), and "mp4" plain beside them. Frame-coded pictures at 25 fps, a key frame
// every 2 s; one click at 2.0 s of media time. `video` replaces the picture's codec options.
inline const std::vector<std::string>& coded_kinds() {
  static const std::vector<std::string> all{"mp4", "mkv", "webm", "mp4-sound-first", "ts"};
  return all;
}
inline std::string coded_kind_extension(const std::string& kind) { return kind.substr(0, kind.find('-')); }
inline bool make_coded_kind(const std::string& kind, const std::filesystem::path& out,
                            std::vector<std::string> video = {}) {
  const bool sound_first = kind == "mp4-sound-first" || kind == "ts";
  const std::string lead = sound_first ? "0.4" : "0";
  const std::string seconds = kind == "webm" ? "12" : "6";
  // The webm's click lies 2 s after its cut's first picture (the key frame at 4 s).
  const std::string click = kind == "webm" ? "6" : sound_first ? "2.4" : "2";
  if (video.empty()) {
    video = kind == "webm" ? std::vector<std::string>{"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used",   "8",
                                                      "-b:v", "1M",     "-g",        "50",       "-keyint_min", "50"}
                           : std::vector<std::string>{"-c:v", "libx264",       "-g", "50",       "-keyint_min",
                                                      "50",   "-sc_threshold", "0",  "-pix_fmt", "yuv420p"};
  }
  std::vector<std::string> args{"-itsoffset", lead, "-f", "lavfi", "-i", coded_frames_source(seconds), "-f", "lavfi",
                                "-i", "aevalsrc='if(between(t," + click + "," + click + "+0.01),0.8,0)':s=48000:d=12",
                                "-map", "0:v", "-map", "1:a", "-t", sound_first ? "6.4" : seconds,
                                // As written: a constant-rate muxer would fill the picture's late start with copies.
                                "-fps_mode", "passthrough"};
  args.insert(args.end(), video.begin(), video.end());
  const std::string audio = kind == "webm" ? "libopus" : kind == "mkv" ? "flac" : kind == "ts" ? "mp2" : "aac";
  args.insert(args.end(), {"-c:a", audio});
  if (kind == "mkv") args.insert(args.end(), {"-output_ts_offset", "3"});
  if (kind != "webm") {
    args.push_back(out.string());
    return make_media(args);
  }
  const std::filesystem::path whole = out.parent_path() / ("whole-" + out.filename().string());
  args.push_back(whole.string());
  return make_media(args) && make_media({"-ss", "5.3", "-copyts", "-i", whole.string(), "-c", "copy", out.string()});
}

// Whether a process is gone or a zombie that its new parent has yet to reap.
inline bool process_is_dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, name, state;
  if (!(stat >> pid_field >> name >> state)) return true;
  return state == "Z" || state == "X";
}

inline pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace fennlow::test
