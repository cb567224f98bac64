#pragma once
// What a font file is: its kind from its first bytes, and the family, weight
// and style read from its own tables (through FreeType; no parser of ours).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow {

enum class FontFormat { Ttf, Otf, Woff, Woff2 };

// "ttf", "otf", "woff", "woff2": the JSON text and the copy's extension alike.
const char* font_format_text(FontFormat format);
std::optional<FontFormat> font_format_from_text(std::string_view text);
// From the first four bytes; collections ("ttcf") and anything shorter are none.
std::optional<FontFormat> sniff_font_format(std::string_view bytes);

struct FontFacts {
  std::string family;
  uint16_t weight = 400;
  bool italic = false;
};

// The family taken from a file's own name: the stem with "_" and "-" as
// spaces, at most 80 characters; "Font" for an empty name.
FontFacts family_from_file_name(std::string_view source_name);

inline constexpr const char* kFontDamaged = "That font file is damaged.";

// Reads face 0 of a TrueType or OpenType file. A file whose tables do not make
// a usable face is refused as damaged; nothing in the file can crash this.
// The family falls back to the file name when the name table has none.
Result<FontFacts> read_font_facts(std::string_view bytes, std::string_view source_name);

}  // namespace fennlow
