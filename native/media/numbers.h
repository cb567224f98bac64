#pragma once
// Reading numbers out of the texts that ffmpeg and ffprobe write.
#include <cstdint>
#include <optional>
#include <string_view>

namespace fennlow {

// ASCII white space.
bool is_space(char c);
// The text without white space at either end.
std::string_view trim_space(std::string_view text);
// A decimal floating-point number ("1.5", "-2", ".5", "1e3", "inf", "NaN");
// an optional leading "+"; nothing else around it.
std::optional<double> parse_decimal(std::string_view text);
// A signed 64-bit decimal integer with an optional sign; nothing on overflow.
std::optional<int64_t> parse_i64(std::string_view text);
// Unsigned decimal integers with an optional "+"; nothing on overflow.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace fennlow
