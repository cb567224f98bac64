#pragma once
// Numbers in texts for machines (ffmpeg's arguments and filters, what ffmpeg
// and ffprobe write, cache files): always "." for the decimal point and no
// grouping, whatever locale the user's desktop gave the program.
#include <cstdint>
#include <optional>
#include <string>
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

// `v` with exactly `places` digits after the point ("3600.0000", "-0.500").
// Not-a-number and infinities are written "nan", "inf", "-inf".
std::string fixed_decimal(double v, int places);
// The shortest text that reads back as exactly `v` ("0.1", "1e+300").
std::string shortest_decimal(double v);
std::string shortest_decimal(float v);

}  // namespace fennlow
