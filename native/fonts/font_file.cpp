/*
 * Recognizes a font by its first four bytes and reads its family, weight and style through
 * FreeType. read_font_facts opens the bytes in memory, has tables_make_a_face check the tables a
 * usable face needs, and only then takes facts from the name, OS/2 and post tables. What those
 * tables lack is filled in from the file name or from the defaults in FontFacts.
 */
#include "fonts/font_file.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <memory>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fennlow {

namespace {

constexpr size_t kFamilyChars = 80;

// Font tables store numbers with the high byte first: the bytes 03 E8 read as 1000.
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would
  // reach the sign bit.
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

struct LibraryCloser {
  void operator()(FT_Library l) const { FT_Done_FreeType(l); }
};
struct FaceCloser {
  void operator()(FT_Face f) const { FT_Done_Face(f); }
};
using LibraryPtr = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryCloser>;
using FacePtr = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

// The first `want` bytes of a table when it has at least `min` bytes.
std::optional<std::vector<unsigned char>> table_head(FT_Face face, FT_ULong tag, FT_ULong min) {
  FT_ULong length = 0;
  // With no buffer and a length of 0, FreeType only reports the table's size, so a short table is
  // refused before anything is copied.
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length < min) return std::nullopt;
  std::vector<unsigned char> bytes(min);
  FT_ULong want = min;
  if (FT_Load_Sfnt_Table(face, tag, 0, bytes.data(), &want) != 0) return std::nullopt;
  return bytes;
}

// Requires head, hhea and maxp in at least their needed sizes, with plausible values: in head,
// byte 18 holds the units per em and byte 50 the loca format; in maxp, byte 4 holds the glyph
// count, which must not be 0.
bool tables_make_a_face(FT_Face face) {
  FT_ULong count = 0;
  if (FT_Sfnt_Table_Info(face, 0, nullptr, &count) != 0 || count == 0) return false;
  auto head = table_head(face, TTAG_head, 54);
  if (!head) return false;
  const uint16_t units_per_em = be16(head->data() + 18);
  const uint16_t loca_format = be16(head->data() + 50);
  if (units_per_em < 16 || units_per_em > 16384 || loca_format > 1) return false;
  if (!table_head(face, TTAG_hhea, 36)) return false;
  auto maxp = table_head(face, TTAG_maxp, 6);
  if (!maxp) return false;
  const uint32_t version = be32(maxp->data());
  // maxp has version 0.5 in fonts with CFF outlines and 1.0 in those with TrueType outlines.
  if (version != 0x00005000 && version != 0x00010000) return false;
  return be16(maxp->data() + 4) > 0;
}

// UTF-16BE as UTF-8; none for an odd length or a lone surrogate.
std::optional<std::string> decode_utf16be(const unsigned char* p, size_t n) {
  if (n % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < n; i += 2) {
    char32_t c = be16(p + i);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A surrogate pair takes the four bytes i to i + 3, so a high surrogate at the very end has
      // no partner.
      if (i + 3 >= n) return std::nullopt;
      const char32_t low = be16(p + i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low half; the loop's own step covers the high one.
      i += 2;
    }
    append_utf8(out, c);
  }
  return out;
}

// The text of the first record of that name id on the Unicode platform, or on
// the Windows platform in its symbol or Unicode BMP encoding, that decodes.
std::optional<std::string> name_record(FT_Face face, FT_UShort name_id) {
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != name_id) continue;
    const bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE;
    const bool windows = name.platform_id == TT_PLATFORM_MICROSOFT &&
                         (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS);
    if (!unicode && !windows) continue;
    // The record's bytes belong to the face and have no terminating zero, so the length goes along
    // and the result is a copy.
    if (auto text = decode_utf16be(name.string, name.string_len)) return text;
  }
  return std::nullopt;
}

}  // namespace

const char* font_format_text(FontFormat format) {
  switch (format) {
    case FontFormat::Ttf: return "ttf";
    case FontFormat::Otf: return "otf";
    case FontFormat::Woff: return "woff";
    case FontFormat::Woff2: return "woff2";
  }
  return "ttf";
}

std::optional<FontFormat> font_format_from_text(std::string_view text) {
  // Searches through font_format_text, so both directions share one set of spellings; the match is
  // exact, and "TTF" gives none.
  for (FontFormat f : {FontFormat::Ttf, FontFormat::Otf, FontFormat::Woff, FontFormat::Woff2}) {
    if (text == font_format_text(f)) return f;
  }
  return std::nullopt;
}

std::optional<FontFormat> sniff_font_format(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::string_view head = bytes.substr(0, 4);
  // The length is given because the literal contains zero bytes, the first of which would
  // otherwise end it.
  if (head == std::string_view("\x00\x01\x00\x00", 4) || head == "true") return FontFormat::Ttf;
  if (head == "OTTO") return FontFormat::Otf;
  if (head == "wOFF") return FontFormat::Woff;
  if (head == "wOF2") return FontFormat::Woff2;
  return std::nullopt;
}

FontFacts family_from_file_name(std::string_view source_name) {
  std::string_view stem = source_name;
  const size_t dot = source_name.rfind('.');
  // A leading dot starts no extension, so ".ttf" keeps its whole name. "Open_Sans-Bold.ttf"
  // becomes "Open Sans Bold".
  if (dot != std::string_view::npos && dot != 0) stem = source_name.substr(0, dot);
  std::string family(stem);
  for (char& c : family) {
    if (c == '_' || c == '-') c = ' ';
  }
  family = first_code_points(family, kFamilyChars);
  if (family.empty()) family = "Font";
  return FontFacts{family, 400, false};
}

Result<FontFacts> read_font_facts(std::string_view bytes, std::string_view source_name) {
  FT_Library raw_library = nullptr;
  if (FT_Init_FreeType(&raw_library) != 0) return AppError::io("out of memory");
  LibraryPtr library(raw_library);
  FT_Face raw_face = nullptr;
  // FreeType reads from this buffer without copying it, so `bytes` must outlive the face.
  if (FT_New_Memory_Face(library.get(), reinterpret_cast<const FT_Byte*>(bytes.data()),
                         static_cast<FT_Long>(bytes.size()), 0, &raw_face) != 0) {
    return AppError::invalid(kFontDamaged);
  }
  // Declared after the library, so the face is closed first; closing the library first would leave
  // the face dangling.
  FacePtr face(raw_face);
  if (!FT_IS_SFNT(face.get()) || !tables_make_a_face(face.get())) return AppError::invalid(kFontDamaged);

  FontFacts facts;
  std::optional<std::string> family = name_record(face.get(), TT_NAME_ID_TYPOGRAPHIC_FAMILY);
  // The typographic family comes first because the older family name may include a style, as in
  // "Example Light", which would split one family into several.
  if (!family) family = name_record(face.get(), TT_NAME_ID_FONT_FAMILY);
  if (family) facts.family = first_code_points(trim_unicode_space(*family), kFamilyChars);
  // Also catches a name that was nothing but white space before trimming.
  if (facts.family.empty()) facts.family = family_from_file_name(source_name).family;

  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF; the weight then stays 400.
  const bool os2_valid = os2 != nullptr && os2->version != 0xFFFF;
  if (os2_valid) facts.weight = os2->usWeightClass;
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face.get(), FT_SFNT_POST));
  // Bit 0 of fsSelection means italic. Either sign is enough, so a slanted angle such as -12 in
  // post counts even when the bit is clear.
  facts.italic = (os2_valid && (os2->fsSelection & 1) != 0) || (post != nullptr && post->italicAngle != 0);
  return facts;
}

}  // namespace fennlow
