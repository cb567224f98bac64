// The media engine's page commands.
#include <cstdlib>
#include <limits>

#include "core/app_state.h"
#include "media/commands.h"
#include "media/encoders.h"
#include "media/filmstrip.h"
#include "media/import.h"
#include "media/pcm.h"
#include "media/poster.h"
#include "media/proxy.h"
#include "media/waveform.h"

namespace fennlow {

namespace {

// An empty list gives an empty JSON array, not null, so the page can loop over the answer without
// a check.
Json texts_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Path check comes before decoding, and the decoder gets the path that check returned, not the
// page's own text. A start, duration or channels the page leaves out stays empty in the request
// for decode_pcm to settle; planar falls back to false.
Reply decode_pcm_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path_arg = call.args.text("path");
  PcmRequest request;
  request.sample_rate = call.args.u32("sampleRate");
  request.start = call.args.opt_number("start");
  request.duration = call.args.opt_number("duration");
  request.channels = call.args.opt_u32("channels");
  request.planar = call.args.opt_flag("planar").value_or(false);
  FEN_REPLY_TRY(path, state.scope.check_read_path(path_arg));
  FEN_REPLY_TRY(pcm, decode_pcm(path, request, &call.caller_gone()));
  // The samples go out as raw bytes, moved rather than turned into JSON.
  return Reply::raw(std::move(pcm));
}

// Same order as decode_pcm_command: arguments, path check, then work on the checked path. The
// caller-gone signal is handed down with it.
Reply waveform_command(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string path_arg = call.args.text("path");
  const uint32_t peaks_per_second = call.args.u32("peaksPerSecond");
  FEN_REPLY_TRY(path, state.scope.check_read_path(path_arg));
  return Reply::from(waveform(call.runtime(), state.cache_dir, path, peaks_per_second, &call.caller_gone()));
}

// A failed listing reaches the page as an empty array, since usable_encoders has no error to pass
// on.
Reply detect_encoders_command(Call& call) {
  return Reply::ok(texts_json(usable_encoders(call.state<AppState>("state"))));
}

Reply detect_filters_command(Call& call) { return Reply::ok(texts_json(known_filters(call.state<AppState>("state")))); }

// Answers null unless the environment variable is set and the server has a URL.
Reply media_base(Call& call) {
  auto& base = call.state<MediaServerBase>("base");
  // Only the presence of the variable matters, not its value.
  if (std::getenv("FENNLOW_MEDIA_SERVER") == nullptr || !base.url) return Reply::ok(nullptr);
  return Reply::ok(*base.url);
}

}  // namespace

// The strings are the names commands are registered under, so renaming one means changing its
// callers too.
void register_media_commands(Dispatcher& d) {
  d.add("media_base", media_base);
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
