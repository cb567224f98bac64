#pragma once
// Optimised copies: an H.264 (or MPEG-4 Part 2) MP4 of at most 720 lines with
// frequent key frames, which the preview plays instead of footage too heavy
// to play smoothly. A copy is made once per content fingerprint and kept in
// the cache folder's "proxies", whatever the file's name or project.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/app_state.h"
#include "core/progress.h"
#include "ipc/runtime.h"
#include "media/probe.h"

namespace fennlow {

class Host;
class Call;
struct Reply;

// The first usable of the hardware H.264 encoders, libx264 and libopenh264; else mpeg4.
std::string pick_proxy_encoder(const std::vector<std::string>& usable);

// ffmpeg's arguments for a copy of `input` written to `output`; `first_picture` is the source's
// (seconds from its start time to its first picture, as first_picture of its record gives).
// A copy's time t is its source's media time t, frame for frame: each frame once, at its own
// time counted from the first picture, with the sound that plays beside it (see proxy.cpp).
std::vector<std::string> proxy_ffmpeg_args(const std::string& input, const std::filesystem::path& output,
                                           const std::string& encoder, double first_picture = 0);

// How copies are timed, in their names: a copy made by an older count is never answered again.
// 1 (named hash.mp4): counted from the file's start at a constant rate, so a picture that
// started after the sound, or a little after the file's start, began with repeated frames.
// 2: from the first picture, each frame once. The page plays only copies of this version
// (preview/src/viewer/auto_proxy.ts knows it too).
inline constexpr uint32_t kProxyVersion = 2;

// The name of a fingerprint's finished copy: hash-v2.mp4.
std::string proxy_file_name(const std::string& hash, uint32_t version = kProxyVersion);
// The finished copy of a fingerprint: "proxies"/proxy_file_name(hash).
std::filesystem::path proxy_final_path(const std::filesystem::path& cache_dir, const std::string& hash);
// A working name of its own for one run: hash-v2.RANDOM.part.mp4 beside the final
// name, so that one run's clean-up never touches another run's file.
std::filesystem::path proxy_working_path(const std::filesystem::path& cache_dir, const std::string& hash);

// Sends "proxy-progress" {assetId, fraction}; a failure to send is ignored.
void emit_proxy_progress(Host& shell, const std::string& asset_id, double fraction);

// Turns progress samples into the fractions worth sending: the first one,
// then one whenever the fraction grew by at least 0.01 or reached 1.
class ProxyProgress {
 public:
  explicit ProxyProgress(double duration) : duration_(duration) {}
  std::optional<double> next(const FfmpegProgress& sample);

 private:
  double duration_;
  double last_ = -1;
};

// The optimised copy of a video: its path, made now or found in the cache. ffmpeg reads the file
// held open since its probe, and the copy is kept only if that file stayed unchanged under its
// name throughout; else it is made once more as the file is then, and a second change is
// refused (file_changed_error()) with nothing kept. A
// request for content that another request is copying waits for that copy;
// the same asset asked again while its copy runs gets that run's answer.
// Every answered copy raises the finish notification, except for a request
// that shared the run of the same asset's earlier request.
Result<std::string> make_proxy(AppState& state, Host& shell, Runtime& runtime, const std::string& asset_id,
                               std::string_view path);

// The page command make_proxy {assetId, path}.
Reply make_proxy_command(Call& call);

}  // namespace fennlow
