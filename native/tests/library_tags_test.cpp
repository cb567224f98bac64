/*
 * Checks what the music metadata command and the tag readers report for sound files. The main test
 * makes one tone in four formats with real ffmpeg and compares the command's records with
 * ffprobe's own view of the same files. The other tests give the code plain and unreadable files,
 * lists at and over the limit, and several attached pictures, and call the text, year and track
 * rules directly. Helpers build the cover block for Ogg, reduce ffprobe's JSON to the fields
 * compared, and allow the paths for reading before the command is called.
 */
#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/text.h"
#include "library/audio_tags.h"
#include "library/thumbs.h"
#include "tests/library_support.h"
#include "tests/media_support.h"

using namespace fennlow;
using namespace fennlow::test;
namespace fs = std::filesystem;

namespace {

// Most significant byte first, so be32(64) gives the bytes 0, 0, 0, 64. The list in braces makes a
// string of exactly four characters, which keeps the zero bytes.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// A FLAC picture block in standard base64, as Ogg comments carry covers.
std::string picture_block_base64(const std::string& jpeg) {
  // The fields stand in the order FLAC sets: picture type (3 is the front cover), length and text
  // of the media type ("image/jpeg" has 10 characters), an empty description, width, height, bits
  // per pixel, palette size, then the length of the data and the data. The 64 by 64 must match the
  // cover the test draws.
  std::string block = be32(3) + be32(10) + "image/jpeg" + be32(0) + be32(64) + be32(64) + be32(24) + be32(0) +
                      be32(static_cast<uint32_t>(jpeg.size())) + jpeg;
  std::string b = base64url_encode(block);
  // The URL alphabet differs from the standard one in two characters, so they are swapped back.
  // Padding then fills up to a multiple of four: 10 characters get two "=".
  for (char& c : b) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b.size() % 4) b += '=';
  return b;
}

// ffprobe's view of a file: its tags (format and stream, keys lower-cased) and its sound stream.
struct Probed {
  std::map<std::string, std::string> tags;
  double duration = 0;
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
};

Probed ffprobe(const fs::path& file) {
  auto out = run_sidecar("ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", file.string()});
  EXPECT_TRUE(out.ok());
  const Json j = Json::parse(out.value());
  Probed p;
  auto take = [&](const Json& tags) {
    for (const auto& [k, v] : tags.items()) {
      std::string key = k;
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // emplace keeps the first value of a key. The format's tags are taken first, so a stream's
      // tag only fills a gap; the Ogg file has its tags on the stream.
      p.tags.emplace(key, v.get<std::string>());
    }
  };
  if (j["format"].contains("tags")) take(j["format"]["tags"]);
  for (const auto& s : j["streams"]) {
    // An attached cover is listed as a video stream. Its tags must not mix with those of the
    // sound.
    if (s["codec_type"] != "audio") continue;
    if (s.contains("tags")) take(s["tags"]);
    // ffprobe writes the sample rate and the duration as strings but the channel count as a
    // number, hence the different conversions.
    p.sample_rate = static_cast<uint32_t>(std::stoul(s["sample_rate"].get<std::string>()));
    p.channels = s["channels"];
  }
  p.duration = std::stod(j["format"]["duration"].get<std::string>());
  return p;
}

// Each path is allowed first, because the command refuses paths outside the read scope. The
// records come back in the order of the files, so callers compare them by index.
Json music_metadata(LibraryHarness& h, const std::vector<fs::path>& files) {
  Json paths = Json::array();
  for (const auto& f : files) {
    (void)h.state->scope.allow_read_path(f);
    paths.push_back(f.string());
  }
  Reply r = h.call("music_metadata", Json{{"paths", paths}});
  EXPECT_FALSE(r.is_error()) << dump_json(r.wire_json());
  return r.value;
}

}  // namespace

TEST(AudioTags, FilesMadeByFfmpegReadAsFfprobeSeesThem) {
  UseSidecars real(real_sidecars());
  LibraryHarness h;
  TempDir dir;
  const fs::path cover = dir / "cover.jpg";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=red:size=64x64", "-frames:v", "1", cover.string()}));
  const std::string cover_bytes = read_text(cover);
  // The title has spaces around it to show that they are trimmed, and the date is a full one to
  // show that only its year is kept.
  const std::vector<std::string> meta = {"-metadata", "title=  Night Drive  ", "-metadata", "artist=The Tolvs",
                                         "-metadata", "album=Roads",           "-metadata", "genre=Synthwave",
                                         "-metadata", "date=2019-05-01",       "-metadata", "track=3"};
  struct Format {
    const char* name;
    std::vector<std::string> codec;
    bool embedded_cover;  // the cover as an attached picture stream
  };
  const std::vector<Format> formats = {
      {"tone.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3"}, true},
      {"tone.m4a", {"-c:a", "aac"}, true},
      {"tone.flac", {"-c:a", "flac"}, true},
      {"tone.ogg",
       {"-c:a", "libvorbis", "-metadata", "METADATA_BLOCK_PICTURE=" + picture_block_base64(cover_bytes)},
       false},
  };
  std::vector<fs::path> files;
  for (const auto& f : formats) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100"};
    if (f.embedded_cover) {
      // Input 0 is the tone and input 1 the cover. The picture is copied, not encoded again, so
      // its bytes can later be compared with the cover file.
      args.insert(args.end(), {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v",
                               "attached_pic"});
    }
    // ffmpeg's sine source is mono. Asking for two channels shows that the record tells what the
    // file holds.
    args.insert(args.end(), {"-ac", "2"});
    args.insert(args.end(), f.codec.begin(), f.codec.end());
    args.insert(args.end(), meta.begin(), meta.end());
    args.push_back((dir / f.name).string());
    ASSERT_TRUE(make_media(args)) << f.name;
    files.push_back(dir / f.name);
  }
  const Json records = music_metadata(h, files);
  ASSERT_EQ(records.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(formats[i].name);
    const Json& r = records[i];
    const Probed p = ffprobe(files[i]);
    EXPECT_EQ(r["path"], files[i].string());
    // ffprobe's title is trimmed before comparing, since a container may keep the spaces. The
    // literal on the next line makes sure the two sides don't agree on a wrong text.
    EXPECT_EQ(r["title"], std::string(trim_unicode_space(p.tags.at("title"))));
    EXPECT_EQ(r["title"], "Night Drive");
    EXPECT_EQ(r["artist"], p.tags.at("artist"));
    EXPECT_EQ(r["album"], p.tags.at("album"));
    EXPECT_EQ(r["genre"], p.tags.at("genre"));
    EXPECT_EQ(r["year"], std::stoi(p.tags.at("date").substr(0, 4)));
    EXPECT_EQ(r["track"], std::stoi(p.tags.at("track")));
    EXPECT_EQ(r["sampleRate"], p.sample_rate);
    EXPECT_EQ(r["channels"], p.channels);
    // Lossy encoders pad the sound to whole frames, so the length may be slightly over 2 seconds.
    EXPECT_NEAR(r["duration"].get<double>(), p.duration, 0.1);
    ASSERT_TRUE(r.contains("artwork"));
    EXPECT_EQ(read_text(r["artwork"].get<std::string>()), cover_bytes);
    // Members in their order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // This order is not alphabetical, so the check also needs Json to keep members in the order
    // they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "artist", "album", "genre", "year", "track", "duration",
                                              "sampleRate", "channels", "artwork"}));
  }
}

TEST(AudioTags, PlainFilesAndTheCommandsLimits) {
  LibraryHarness h;
  TempDir dir;
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=22050", (dir / "plain.wav").string()}));
  write_text(dir / "text.mp3", "this is not a sound file at all\n");
  // The same file is asked for twice and must give two equal records, not one.
  const Json records = music_metadata(h, {dir / "plain.wav", dir / "text.mp3", dir / "plain.wav"});
  ASSERT_EQ(records.size(), 3u);
  // Tags the file lacks are left out of the record, not sent as null or as empty text.
  EXPECT_EQ(records[0],
            (Json{{"path", (dir / "plain.wav").string()}, {"duration", 1.0}, {"sampleRate", 22050}, {"channels", 1}}));
  // Text under a sound file's name still gets a record, with duration 0 and no sample rate or
  // channels. It does not fail the call for the others.
  EXPECT_EQ(records[1], (Json{{"path", (dir / "text.mp3").string()}, {"duration", 0.0}}));
  EXPECT_EQ(records[2], records[0]);

  EXPECT_EQ(music_metadata(h, {}), Json::array());
  // Repeated paths count towards the limit: 501 are refused, and 500 give 500 records.
  Reply r = h.call("music_metadata", Json{{"paths", std::vector<std::string>(501, (dir / "plain.wav").string())}});
  EXPECT_EQ(r.wire_json(), (Json{{"code", "invalid"}, {"message", "That's too many files at once."}}));
  r = h.call("music_metadata", Json{{"paths", std::vector<std::string>(500, (dir / "plain.wav").string())}});
  EXPECT_EQ(r.value.size(), 500u);
  TempDir elsewhere;
  write_text(elsewhere / "x.mp3", "x");
  // One path outside the scope fails the whole call, although plain.wav was allowed earlier.
  r = h.call("music_metadata", Json{{"paths", {(dir / "plain.wav").string(), (elsewhere / "x.mp3").string()}}});
  EXPECT_EQ(error_code_of(r), "path_not_allowed");
  r = h.call("music_metadata", Json{{"paths", {(dir / "missing.mp3").string()}}});
  EXPECT_EQ(error_code_of(r), "not_found");
}

TEST(AudioTags, FrontCoverFirstAndOnlyPngOrJpeg) {
  TempDir dir;
  const fs::path back = dir / "back.png", front = dir / "front.jpg", gif = dir / "cover.gif";
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=blue:size=32x32", "-frames:v", "1", back.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=green:size=32x32", "-frames:v", "1", front.string()}));
  ASSERT_TRUE(make_media({"-f", "lavfi", "-i", "color=white:size=32x32", "-frames:v", "1", gif.string()}));
  const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=duration=1"};
  // The tone is input 0, so cover i is input i + 1: the first cover is mapped as "1:v" and takes
  // the options of video stream 0. ffmpeg turns the stream's comment into the picture type in the
  // ID3 tag.
  auto with_covers = [&](const fs::path& out, const std::vector<std::pair<fs::path, const char*>>& covers) {
    std::vector<std::string> args = tone;
    for (const auto& [file, _] : covers) args.insert(args.end(), {"-i", file.string()});
    args.insert(args.end(), {"-map", "0:a"});
    for (size_t i = 0; i < covers.size(); ++i) {
      const std::string s = std::to_string(i);
      args.insert(args.end(), {"-map", std::to_string(i + 1) + ":v", "-c:v:" + s, "copy", "-disposition:v:" + s,
                               "attached_pic", "-metadata:s:v:" + s, std::string("comment=") + covers[i].second});
    }
    args.insert(args.end(), {"-c:a", "libmp3lame", out.string()});
    return make_media(args);
  };
  // The back cover goes in first, so a reader that took the first picture would return the PNG.
  ASSERT_TRUE(with_covers(dir / "two.mp3", {{back, "Cover (back)"}, {front, "Cover (front)"}}));
  ASSERT_TRUE(with_covers(dir / "gif.mp3", {{gif, "Cover (front)"}}));
  auto picture = read_cover_picture(dir / "two.mp3");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->media_type, "image/jpeg");
  EXPECT_EQ(picture->bytes, read_text(front));
  // A GIF is not returned even when it is the front cover and the only picture. A missing file
  // gives the same empty result.
  EXPECT_FALSE(read_cover_picture(dir / "gif.mp3"));
  EXPECT_FALSE(read_cover_picture(dir / "missing.mp3"));
}

TEST(AudioTags, TextYearAndTrackRules) {
  EXPECT_EQ(audio_tag_text(std::string("  Title  ")), "Title");
  EXPECT_EQ(audio_tag_text(std::string(" \t ")), std::nullopt);
  EXPECT_EQ(audio_tag_text(std::nullopt), std::nullopt);
  EXPECT_EQ(audio_tag_text(std::string(400, 'a')), std::string(300, 'a'));
  // The limit counts characters, not bytes. This text has 301 characters in 303 bytes, and the
  // result keeps 300 of them in 301 bytes, with no letter cut in half.
  EXPECT_EQ(audio_tag_text(std::string(299, 'a') + "éé"), std::string(299, 'a') + "é");

  // Leading spaces are passed over, then the first four characters must all be digits and what
  // follows is ignored: "12345" gives 1234, while "20a9" and "99" give nothing.
  const std::vector<std::pair<const char*, std::optional<uint32_t>>> years = {
      {"2019-05-01", 2019},    {"  1999", 1999},   {"12345", 1234},       {"99", std::nullopt},
      {"x2019", std::nullopt}, {"", std::nullopt}, {"20a9", std::nullopt}};
  for (const auto& [text, year] : years) EXPECT_EQ(tag_year(text), year) << text;
  // Here the whole text must be a number, with an optional plus sign. So "3/12" gives nothing, and
  // neither does a leading space, which a year may have. 4294967295 is the largest 32-bit value;
  // one more gives nothing instead of wrapping to 0.
  const std::vector<std::pair<const char*, std::optional<uint32_t>>> tracks = {{"3", 3},
                                                                               {"03", 3},
                                                                               {"+7", 7},
                                                                               {"3/12", std::nullopt},
                                                                               {" 3", std::nullopt},
                                                                               {"+", std::nullopt},
                                                                               {"", std::nullopt},
                                                                               {"4294967295", 4294967295u},
                                                                               {"4294967296", std::nullopt},
                                                                               {"-1", std::nullopt}};
  for (const auto& [text, track] : tracks) EXPECT_EQ(tag_track(text), track) << text;
}
