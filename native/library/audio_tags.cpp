/*
 * Reads tags, sound properties and embedded pictures through TagLib and turns them into plain
 * values that outlive the opened file. Both readers silence the library, open the file and ask
 * file_tags for the tags present. read_audio_tags takes its text from the first of these alone, so
 * the order file_tags gives decides which tag wins, while embedded_pictures walks them all. Raw
 * tag text then passes through the small parsers for text, year and track, which answer nothing
 * rather than a doubtful value.
 */
#include "library/audio_tags.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <charconv>
#include <limits>
#include <mutex>

#include "base/text.h"

namespace fennlow {

namespace {

// The reader's own diagnostics would only clutter the program's error output.
class QuietListener : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

// TagLib keeps one listener for the whole process as a bare pointer, so the object is static, and
// call_once lets several threads start reading at the same time.
void quiet_reader() {
  static std::once_flag once;
  static QuietListener listener;
  std::call_once(once, [] { TagLib::setDebugListener(&listener); });
}

// The argument asks for UTF-8; without it TagLib would give Latin-1.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

// The tags the file holds, its own kind of tag first.
std::vector<TagLib::Tag*> file_tags(TagLib::File* file) {
  // The pointers belong to the file and are valid only while the caller's FileRef lives.
  std::vector<TagLib::Tag*> tags;
  auto add = [&](TagLib::Tag* t) {
    if (t != nullptr) tags.push_back(t);
  };
  // TagLib may hand out a tag object even when the file on disk has no such tag, so the has… calls
  // decide, not the pointer alone. Within each format the order is precedence: for MPEG, ID3v2
  // comes before APE, and ID3v1, with its short fixed fields, comes last.
  if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (f->hasID3v2Tag()) add(f->ID3v2Tag());
    if (f->hasAPETag()) add(f->APETag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
    if (f->hasXiphComment()) add(f->xiphComment());
    if (f->hasID3v2Tag()) add(f->ID3v2Tag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
    if (f->hasMP4Tag()) add(f->tag());
  } else if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (f->hasID3v2Tag()) add(f->ID3v2Tag());
    if (f->hasInfoTag()) add(f->InfoTag());
  } else if (auto* f = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (f->hasID3v2Tag()) add(f->tag());
  } else if (auto* f = dynamic_cast<TagLib::APE::File*>(file)) {
    if (f->hasAPETag()) add(f->APETag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file)) {
    if (f->hasAPETag()) add(f->APETag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (auto* f = dynamic_cast<TagLib::MPC::File*>(file)) {
    if (f->hasAPETag()) add(f->APETag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (auto* f = dynamic_cast<TagLib::TrueAudio::File*>(file)) {
    if (f->hasID3v2Tag()) add(f->ID3v2Tag());
    if (f->hasID3v1Tag()) add(f->ID3v1Tag());
  } else if (file->tag() != nullptr && !file->tag()->isEmpty()) {
    // Ogg streams and ASF carry one tag of their own.
    add(file->tag());
  }
  return tags;
}

// A property can hold several values, such as two artists; only the first is used. A present but
// empty string still counts as a value here.
std::optional<std::string> first_value(const TagLib::PropertyMap& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->second.isEmpty()) return std::nullopt;
  return utf8(it->second.front());
}

// The signature contains no zero byte, so compare, which measures the literal as a C string, sees
// all eight bytes.
bool is_png(const std::string& b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_jpeg(const std::string& b) { return b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

// Frames filed under APIC that are not of the picture class are skipped. The bytes are copied with
// an explicit size, since image data contains zero bytes and the frame goes away with the file.
void add_id3v2_pictures(TagLib::ID3v2::Tag* tag, std::vector<EmbeddedPicture>& out) {
  if (tag == nullptr) return;
  for (auto* frame : tag->frameList("APIC")) {
    auto* pic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (pic == nullptr) continue;
    out.push_back({std::string(pic->picture().data(), pic->picture().size()),
                   pic->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover});
  }
}

void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& list, std::vector<EmbeddedPicture>& out) {
  for (auto* pic : list) {
    out.push_back(
        {std::string(pic->data().data(), pic->data().size()), pic->type() == TagLib::FLAC::Picture::FrontCover});
  }
}

}  // namespace

// Only path and duration are written unconditionally, so a duration of 0 may also mean that it
// could not be read.
Json audio_tags_json(const AudioTags& t) {
  Json j = Json::object();
  j["path"] = t.path;
  if (t.title) j["title"] = *t.title;
  if (t.artist) j["artist"] = *t.artist;
  if (t.album) j["album"] = *t.album;
  if (t.genre) j["genre"] = *t.genre;
  if (t.year) j["year"] = *t.year;
  if (t.track) j["track"] = *t.track;
  j["duration"] = t.duration;
  if (t.sample_rate) j["sampleRate"] = *t.sample_rate;
  if (t.channels) j["channels"] = *t.channels;
  if (t.artwork) j["artwork"] = *t.artwork;
  return j;
}

// Trimming comes before cutting, so leading space does not use up the limit, and the cut counts
// code points, so it cannot split a multi-byte character.
std::optional<std::string> audio_tag_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return first_code_points(trimmed, kTagTextChars);
}

// What follows the four digits is ignored: " 2004-05-17" gives 2004, while "98" and "May 2004"
// give nothing.
std::optional<uint32_t> tag_year(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto [c, n] = decode_utf8_at(text, i);
    if (!is_unicode_space(c)) break;
    i += n;
  }
  if (text.size() - i < 4) return std::nullopt;
  uint32_t year = 0;
  for (size_t k = 0; k < 4; ++k) {
    const char c = text[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    year = year * 10 + static_cast<uint32_t>(c - '0');
  }
  return year;
}

// "+7" and "007" both give 7; "3/12" gives nothing because of the slash.
std::optional<uint32_t> tag_track(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The digits are already checked, so what fails here is overflow: 4294967296 is one more than 32
  // bits hold.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

AudioTags read_audio_tags(const std::filesystem::path& path) {
  quiet_reader();
  AudioTags out;
  out.path = path_text(path);
  TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
  if (ref.isNull() || ref.file() == nullptr || !ref.file()->isValid()) return out;
  if (const auto* props = ref.audioProperties()) {
    // Dividing by 1000.0 keeps the fraction: 215500 ms becomes 215.5 seconds.
    out.duration = props->lengthInMilliseconds() / 1000.0;
    if (props->sampleRate() > 0) out.sample_rate = static_cast<uint32_t>(props->sampleRate());
    // The field has 8 bits; without the upper bound 256 channels would wrap to 0.
    if (props->channels() > 0 && props->channels() <= 255) out.channels = static_cast<uint8_t>(props->channels());
  }
  const auto tags = file_tags(ref.file());
  // The sound properties are already set, so an untagged file still reports its duration.
  if (tags.empty()) return out;
  // Fields are not merged across tags: a title found only in a later tag is not looked up.
  const TagLib::PropertyMap map = tags.front()->properties();
  out.title = audio_tag_text(first_value(map, "TITLE"));
  out.artist = audio_tag_text(first_value(map, "ARTIST"));
  out.album = audio_tag_text(first_value(map, "ALBUM"));
  out.genre = audio_tag_text(first_value(map, "GENRE"));
  // DATE is consulted only when YEAR has no value at all, not when YEAR fails to parse.
  if (auto year = first_value(map, "YEAR")) {
    out.year = tag_year(*year);
  } else if (auto date = first_value(map, "DATE")) {
    out.year = tag_year(*date);
  }
  if (auto track = first_value(map, "TRACKNUMBER")) out.track = tag_track(*track);
  return out;
}

std::vector<EmbeddedPicture> embedded_pictures(const std::filesystem::path& path) {
  quiet_reader();
  std::vector<EmbeddedPicture> out;
  // Pictures need no sound properties, so false spares the work of reading them.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || ref.file() == nullptr || !ref.file()->isValid()) return out;
  TagLib::File* file = ref.file();
  // Kinds of tag without a branch below, such as APE and ID3v1, add no pictures.
  for (TagLib::Tag* tag : file_tags(file)) {
    if (auto* id3 = dynamic_cast<TagLib::ID3v2::Tag*>(tag)) {
      add_id3v2_pictures(id3, out);
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(tag)) {
      add_flac_pictures(xiph->pictureList(), out);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::Tag*>(tag)) {
      if (mp4->contains("covr")) {
        for (const auto& art : mp4->item("covr").toCoverArtList()) {
          // MP4 cover art carries no picture type, so none is marked as the front cover.
          out.push_back({std::string(art.data().data(), art.data().size()), false});
        }
      }
    } else if (auto* asf = dynamic_cast<TagLib::ASF::Tag*>(tag)) {
      if (asf->contains("WM/Picture")) {
        for (const auto& attr : asf->attribute("WM/Picture")) {
          const TagLib::ASF::Picture pic = attr.toPicture();
          // An attribute under this name need not hold a well-formed picture.
          if (!pic.isValid()) continue;
          out.push_back({std::string(pic.picture().data(), pic.picture().size()),
                         pic.type() == TagLib::ASF::Picture::FrontCover});
        }
      }
    }
  }
  // FLAC keeps its pictures in blocks of their own, beside the comments.
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) add_flac_pictures(flac->pictureList(), out);
  return out;
}

// The bytes alone decide, since EmbeddedPicture does not keep the type a tag declares.
bool picture_is_png(const std::string& bytes) { return is_png(bytes); }
bool picture_is_jpeg(const std::string& bytes) { return is_jpeg(bytes); }

}  // namespace fennlow
