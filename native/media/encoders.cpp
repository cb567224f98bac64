/*
 * Asks ffmpeg which encoders and filters it has and turns its printed tables into lists of names.
 * Both parsers get their rows from one splitter and then check the flags column in front of each
 * name. Hardware encoders must also pass a short real encode, because being listed does not prove
 * that the computer can run them. The results are kept in the application state through
 * get_or_init, where a failed listing is stored as an empty list.
 */
#include "media/encoders.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "base/json.h"
#include "base/numbers.h"
#include "core/sidecar.h"

namespace fennlow {

namespace {

// The words are views into the caller's text, which must outlive them. Trimming at the top of each
// round means a word has at least one character, so the loop always moves on.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (true) {
    line = trim_space(line);
    if (line.empty()) return out;
    size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// Blank lines are kept as empty views, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b". The trimming lets the separator be found when it is indented.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    lines.push_back(trim_space(text.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The entries of a listing, split into words: the lines after its "------"
// separator. The "-filters" listing of ffmpeg 5.1 has no separator; when
// `legend_marks_entries`, a listing without one has as entries every line
// that is not part of its legend ("T.. = Timeline support").
std::vector<std::vector<std::string_view>> listing_entries(const std::string& text, bool legend_marks_entries) {
  const auto lines = trimmed_lines(text);
  // Without the legend rule this is true even if no separator exists, so such a listing yields no
  // entries at all.
  const bool separated = !legend_marks_entries || std::any_of(lines.begin(), lines.end(), [](std::string_view l) {
    return l.starts_with("------");
  });
  std::vector<std::vector<std::string_view>> entries;
  bool after_separator = false;
  for (std::string_view line : lines) {
    if (line.starts_with("------")) {
      after_separator = true;
      continue;
    }
    if (separated && !after_separator) continue;
    // A blank line becomes an empty row here; the parsers drop it with their size check.
    auto w = words(line);
    if (!separated && w.size() >= 2 && w[1] == "=") continue;
    entries.push_back(std::move(w));
  }
  return entries;
}

}  // namespace

const std::vector<std::string>& hardware_encoders() {
  static const std::vector<std::string> table{"h264_videotoolbox", "hevc_videotoolbox", "prores_videotoolbox",
                                              "h264_nvenc",        "hevc_nvenc",        "av1_nvenc",
                                              "h264_qsv",          "hevc_qsv",          "av1_qsv",
                                              "h264_amf",          "hevc_amf",          "av1_amf",
                                              "h264_vaapi",        "hevc_vaapi",        "av1_vaapi"};
  return table;
}

std::vector<std::string> parse_encoder_listing(std::string_view listing) {
  std::vector<std::string> names;
  // This string must live as long as the rows, which only point into it; the names are copied out.
  const std::string text = lossy_utf8(listing);
  for (const auto& w : listing_entries(text, false)) {
    // A row such as "V....D h264_nvenc" passes: six flag characters, the first one V, A or S, then
    // the name.
    if (w.size() < 2 || w[0].size() != 6) continue;
    const char kind = w[0][0];
    if (kind != 'V' && kind != 'A' && kind != 'S') continue;
    names.emplace_back(w[1]);
  }
  return names;
}

std::vector<std::string> parse_filter_listing(std::string_view listing) {
  std::vector<std::string> names;
  const std::string text = lossy_utf8(listing);
  for (const auto& w : listing_entries(text, true)) {
    if (w.size() < 2 || w[0].size() != 3) continue;
    // "T.C" passes and "abc" does not. This drops ordinary three-letter words at the start of a
    // line, which matters when no separator marks where the entries begin.
    if (w[0].find_first_not_of(".TSC") != std::string_view::npos) continue;
    names.emplace_back(w[1]);
  }
  return names;
}

// VAAPI encoders take frames that lie in GPU memory, so they need a device and an upload filter
// that the others do without.
std::vector<std::string> encoder_test_arguments(const std::string& encoder) {
  const bool vaapi = encoder.ends_with("_vaapi");
  std::vector<std::string> args{"-hide_banner", "-v", "error"};
  if (vaapi) args.insert(args.end(), {"-vaapi_device", "/dev/dri/renderD128"});
  // The source would give three frames (0.1 s at 30 a second); the run stops after one.
  args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.1", "-frames:v", "1"});
  if (vaapi) args.insert(args.end(), {"-vf", "format=nv12,hwupload"});
  args.insert(args.end(), {"-c:v", encoder, "-f", "null", "-"});
  return args;
}

bool probe_encoder(const std::string& encoder) {
  // A driver that hangs is given up on; its ffmpeg is killed.
  return run_sidecar("ffmpeg", encoder_test_arguments(encoder), std::chrono::seconds(15)).ok();
}

// Lists, probes the hardware names found, then removes the failures, leaving the rest in order.
// The first call can wait for the probes.
std::vector<std::string> usable_encoders(AppState& state) {
  auto list = state.encoders.get_or_init([]() -> Result<std::vector<std::string>> {
    auto listing = run_sidecar("ffmpeg", {"-hide_banner", "-encoders"});
    // Returned as a value, not an error, so the empty list counts as the result.
    if (!listing.ok()) return std::vector<std::string>{};
    std::vector<std::string> names = parse_encoder_listing(listing.value());
    const auto& hardware = hardware_encoders();
    std::vector<std::string> candidates;
    for (const auto& name : names) {
      // A name listed twice is probed once.
      const bool listed = std::find(candidates.begin(), candidates.end(), name) != candidates.end();
      if (!listed && std::find(hardware.begin(), hardware.end(), name) != hardware.end()) candidates.push_back(name);
    }
    // Every candidate is tested at the same time.
    std::vector<std::future<bool>> tests;
    // The async policy starts each probe on its own thread. A deferred one would run only at
    // get(), one after another: fifteen hanging encoders could then take 225 seconds instead of
    // about 15.
    for (const auto& name : candidates) tests.push_back(std::async(std::launch::async, probe_encoder, name));
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (tests[i].get()) continue;
      // Removes every occurrence of the name, so a duplicate of a failed encoder goes too.
      names.erase(std::remove(names.begin(), names.end(), candidates[i]), names.end());
    }
    return names;
  });
  return list.ok() ? list.value() : std::vector<std::string>{};
}

// Works like usable_encoders without the probes, so a name here means only that ffmpeg lists the
// filter.
std::vector<std::string> known_filters(AppState& state) {
  auto list = state.filters.get_or_init([]() -> Result<std::vector<std::string>> {
    auto listing = run_sidecar("ffmpeg", {"-hide_banner", "-filters"});
    if (!listing.ok()) return std::vector<std::string>{};
    return parse_filter_listing(listing.value());
  });
  return list.ok() ? list.value() : std::vector<std::string>{};
}

}  // namespace fennlow
