#pragma once
// The tags and sound properties of audio files (title, artist, album, genre,
// year, track; duration, sample rate, channels) and their embedded pictures,
// read without decoding any sound.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace fennlow {

inline constexpr size_t kTagTextChars = 300;

struct AudioTags {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> genre;
  std::optional<uint32_t> year;
  std::optional<uint32_t> track;
  double duration = 0;
  std::optional<uint32_t> sample_rate;
  std::optional<uint8_t> channels;
  std::optional<std::string> artwork;
};

// Members in order; absent ones left out.
Json audio_tags_json(const AudioTags& tags);

// Never fails: a file the reader cannot open gives the path with duration 0.
AudioTags read_audio_tags(const std::filesystem::path& path);

// Trimmed of white space and cut to 300 characters; empty counts as absent.
std::optional<std::string> audio_tag_text(const std::optional<std::string>& text);
// The first four of at least four digits after leading white space.
std::optional<uint32_t> tag_year(std::string_view text);
// The whole text as an unsigned 32-bit decimal number, an optional leading "+".
std::optional<uint32_t> tag_track(std::string_view text);

struct EmbeddedPicture {
  std::string bytes;
  bool front_cover = false;
};
// Every picture of every tag the reader finds, in tag order.
std::vector<EmbeddedPicture> embedded_pictures(const std::filesystem::path& path);
// A picture's format from its first bytes.
bool picture_is_png(const std::string& bytes);
bool picture_is_jpeg(const std::string& bytes);

}  // namespace fennlow
