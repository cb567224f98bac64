// The media engine's page commands.
#include <limits>

#include "app/app_state.h"
#include "app/commands.h"
#include "media/encoders.h"
#include "media/filmstrip.h"
#include "media/import.h"
#include "media/pcm.h"
#include "media/poster.h"
#include "media/proxy.h"
#include "media/waveform.h"

namespace fennlow {

namespace {

std::optional<uint32_t> opt_u32(const Args& args, const char* key) {
  const auto v = args.opt_count(key);
  if (v && *v > std::numeric_limits<uint32_t>::max()) {
    args.fail(key, "invalid value: integer `" + std::to_string(*v) + "`, expected u32");
  }
  return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
}

uint32_t u32(const Args& args, const char* key) {
  (void)args.count(key);  // the rejection of a missing or mistyped value
  return *opt_u32(args, key);
}

Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

Reply decode_pcm_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path_arg = call.args.text("path");
  PcmRequest request;
  request.sample_rate = u32(call.args, "sampleRate");
  request.start = call.args.opt_number("start");
  request.duration = call.args.opt_number("duration");
  request.channels = opt_u32(call.args, "channels");
  auto path = state.scope.check_read_path(path_arg);
  if (!path.ok()) return Reply::fail(path.error());
  auto pcm = decode_pcm(path.value(), request, &call.caller_gone());
  if (!pcm.ok()) return Reply::fail(pcm.error());
  return Reply::raw(std::move(pcm).value());
}

Reply waveform_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path_arg = call.args.text("path");
  const uint32_t peaks_per_second = u32(call.args, "peaksPerSecond");
  auto path = state.scope.check_read_path(path_arg);
  if (!path.ok()) return Reply::fail(path.error());
  auto peaks = waveform(state.cache_dir, path.value(), peaks_per_second, &call.caller_gone());
  if (!peaks.ok()) return Reply::fail(peaks.error());
  return Reply::ok(std::move(peaks).value());
}

Reply detect_encoders_command(Call& call) {
  return Reply::ok(texts_json(usable_encoders(call.state<AppState>("state"))));
}

Reply detect_filters_command(Call& call) {
  return Reply::ok(texts_json(known_filters(call.state<AppState>("state"))));
}

}  // namespace

void register_media_commands(Dispatcher& d) {
  d.add("decode_pcm", decode_pcm_command);
  d.add("waveform", waveform_command);
  d.add("detect_encoders", detect_encoders_command);
  d.add("detect_filters", detect_filters_command);
  d.add("make_proxy", make_proxy_command);
  d.add("filmstrip", filmstrip_command);
  d.add("poster_frame", poster_frame_command);
  d.add("import_media", import_media_command);
  d.add("probe_media", probe_media_command);
}

}  // namespace fennlow
