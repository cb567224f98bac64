#pragma once
// Which encoders and filters the ffmpeg beside the program has, and which of
// its hardware encoders really work on this computer. Worked out once per run.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.h"

namespace fennlow {

// The hardware encoders that are test-encoded before they are offered.
const std::vector<std::string>& hardware_encoders();

// Encoder names of "ffmpeg -hide_banner -encoders", in listing order.
std::vector<std::string> parse_encoder_listing(std::string_view listing);
// Filter names of "ffmpeg -hide_banner -filters", in listing order.
std::vector<std::string> parse_filter_listing(std::string_view listing);

// The arguments that encode one tiny black frame with `encoder` and throw it away.
std::vector<std::string> encoder_test_arguments(const std::string& encoder);
// Whether that test encode ends well within 15 seconds.
bool probe_encoder(const std::string& encoder);

// The usable encoders: the listing without hardware encoders that failed their
// test. Empty for the rest of the run when ffmpeg could not list them.
std::vector<std::string> usable_encoders(AppState& state);
// The known filters (not tested); empty for the run when ffmpeg could not list them.
std::vector<std::string> known_filters(AppState& state);

}  // namespace fennlow
