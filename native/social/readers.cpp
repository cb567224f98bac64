#include "social/readers.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "core/config.h"

namespace fennlow::social {

namespace {

const Json kNull = nullptr;

std::optional<std::string> text_of(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool is_known(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::optional<int64_t> signed_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  return parse_i64(t);
}

}  // namespace

const Json& member(const Json& value, const char* key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::optional<uint64_t> count_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

int64_t days_from_civil(int64_t y, unsigned m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((static_cast<int64_t>(m) + 9) % 12) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::optional<int64_t> parse_timestamp(std::string_view text) {
  const std::string_view t = trim_space(text);
  if (t.size() < 19) return std::nullopt;
  const auto year = signed_number(t.substr(0, 4));
  const auto month = signed_number(t.substr(5, 2));
  const auto day = signed_number(t.substr(8, 2));
  const auto hour = signed_number(t.substr(11, 2));
  const auto minute = signed_number(t.substr(14, 2));
  const auto second = signed_number(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::string_view rest = t.substr(19);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  int64_t offset = 0;
  if (rest.size() == 1) {
    if (rest != "Z" && rest != "z") return std::nullopt;
  } else if (!rest.empty()) {
    if (rest.size() < 5 || (rest.front() != '+' && rest.front() != '-')) return std::nullopt;
    const auto oh = signed_number(rest.substr(1, 2));
    const auto om = signed_number(rest.substr(rest.size() - 2));
    if (!oh || !om) return std::nullopt;
    offset = *oh * 3'600 + *om * 60;
    if (rest.front() == '-') offset = -offset;
  }
  if (*month < 1 || *month > 1'000) return std::nullopt;
  const auto um = static_cast<unsigned>(*month);
  return days_from_civil(*year, um, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second - offset;
}

std::optional<ReadPost> read_tiktok_video(const Json& item) {
  ReadPost p;
  const Json& id = member(item, "id");
  if (id.is_string()) {
    p.remote_id = id.get<std::string>();
  } else if (auto n = count_of(id)) {
    p.remote_id = std::to_string(*n);
  } else {
    return std::nullopt;
  }
  const auto width = count_of(member(item, "width"));
  const auto height = count_of(member(item, "height"));
  const auto title = text_of(member(item, "title"));
  if (title && !title->empty()) {
    p.title = first_code_points(*title, 120);
  } else if (auto d = text_of(member(item, "video_description"))) {
    p.title = first_code_points(*d, 120);
  }
  p.url = text_of(member(item, "share_url"));
  p.thumb_url = text_of(member(item, "cover_image_url"));
  const Json& created = member(item, "create_time");
  if (created.is_number_integer() &&
      (!created.is_number_unsigned() || created.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))) {
    p.published_at = created.get<int64_t>();
  }
  if (member(item, "duration").is_number()) p.duration = member(item, "duration").get<double>();
  p.views = count_of(member(item, "view_count"));
  p.likes = count_of(member(item, "like_count"));
  p.comments = count_of(member(item, "comment_count"));
  p.shares = count_of(member(item, "share_count"));
  if (width && height && *width != 0 && *height != 0) p.vertical = *width < *height ? Vertical::yes : Vertical::no;
  return p;
}

std::vector<ReadPost> parse_tiktok_videos(const Json& answer) {
  std::vector<ReadPost> out;
  const Json& videos = member(member(answer, "data"), "videos");
  if (!videos.is_array()) return out;
  for (const auto& item : videos) {
    if (auto p = read_tiktok_video(item)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<ReadPost> read_x_tweet(const Json& tweet, const Json& media, const std::vector<std::string>& known_ids,
                                     const std::optional<std::string>& handle) {
  ReadPost p;
  auto id = text_of(member(tweet, "id"));
  if (!id) return std::nullopt;
  p.remote_id = *id;
  const Json* m = nullptr;
  const Json& keys = member(member(tweet, "attachments"), "media_keys");
  if (keys.is_array() && !keys.empty() && keys[0].is_string() && media.is_array()) {
    for (const auto& entry : media) {
      if (member(entry, "media_key") == keys[0]) {
        m = &entry;
        break;
      }
    }
  }
  const bool video = m != nullptr && member(*m, "type") == "video";
  if (!video && !is_known(known_ids, p.remote_id)) return std::nullopt;
  std::string name = handle.value_or("");
  while (!name.empty() && name.front() == '@') name.erase(0, 1);
  if (!handle) name = "i";
  p.url = social_services().x_web + "/" + name + "/status/" + p.remote_id;
  if (auto text = text_of(member(tweet, "text"))) p.title = first_code_points(*text, 120);
  if (m != nullptr) {
    p.thumb_url = text_of(member(*m, "preview_image_url"));
    if (member(*m, "duration_ms").is_number()) p.duration = member(*m, "duration_ms").get<double>() / 1000.0;
  }
  if (auto created = text_of(member(tweet, "created_at"))) p.published_at = parse_timestamp(*created).value_or(0);
  const Json& pub = member(tweet, "public_metrics");
  const Json& priv = member(tweet, "non_public_metrics");
  p.views = count_of(member(pub, "impression_count"));
  if (!p.views) p.views = count_of(member(priv, "impression_count"));
  p.likes = count_of(member(pub, "like_count"));
  p.comments = count_of(member(pub, "reply_count"));
  if (auto rt = count_of(member(pub, "retweet_count"))) p.shares = *rt + count_of(member(pub, "quote_count")).value_or(0);
  p.saves = count_of(member(pub, "bookmark_count"));
  return p;
}

std::vector<ReadPost> parse_x_tweets(const Json& answer, const std::vector<std::string>& known_ids,
                                     const std::optional<std::string>& handle) {
  std::vector<ReadPost> out;
  const Json& data = member(answer, "data");
  if (!data.is_array()) return out;
  const Json& media = member(member(answer, "includes"), "media");
  for (const auto& tweet : data) {
    if (auto p = read_x_tweet(tweet, media, known_ids, handle)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<ReadPost> read_linkedin_post(const Json& element, const std::vector<std::string>& known_ids) {
  const Json& media = member(member(element, "content"), "media");
  const auto media_id = text_of(member(media, "id"));
  const auto id = text_of(member(element, "id"));
  const bool video = media_id && media_id->starts_with("urn:li:video:");
  if (!video && !(id && is_known(known_ids, *id))) return std::nullopt;
  if (!id) return std::nullopt;
  ReadPost p;
  p.remote_id = *id;
  if (auto t = text_of(member(media, "title"))) {
    p.title = first_code_points(*t, 120);
  } else if (auto c = text_of(member(element, "commentary"))) {
    p.title = first_code_points(*c, 120);
  }
  p.url = social_services().linkedin_web + "/feed/update/" + p.remote_id;
  for (const char* key : {"publishedAt", "createdAt"}) {
    const Json& v = member(element, key);
    if (v.is_number_integer()) {
      p.published_at = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>() / 1000) : v.get<int64_t>() / 1000;
      break;
    }
  }
  return p;
}

std::vector<ReadPost> parse_linkedin_post(const Json& answer, const std::vector<std::string>& known_ids) {
  std::vector<ReadPost> out;
  const Json& elements = member(answer, "elements");
  if (!elements.is_array()) return out;
  for (const auto& e : elements) {
    if (auto p = read_linkedin_post(e, known_ids)) out.push_back(std::move(*p));
  }
  return out;
}

ReadPost parse_linkedin_share_statistics(const Json& element) {
  ReadPost p;
  p.views = count_of(member(element, "impressionCount"));
  p.reach = count_of(member(element, "uniqueImpressionsCount"));
  p.likes = count_of(member(element, "likeCount"));
  p.comments = count_of(member(element, "commentCount"));
  p.shares = count_of(member(element, "shareCount"));
  return p;
}

std::pair<std::vector<ReadPost>, std::vector<ReadPost>> split_linkedin_posts(const std::vector<ReadPost>& posts) {
  std::pair<std::vector<ReadPost>, std::vector<ReadPost>> out;
  for (const auto& p : posts) (p.remote_id.starts_with("urn:li:share:") ? out.first : out.second).push_back(p);
  return out;
}

std::string percent_encode_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char ch : text) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '*' || ch == '-' ||
        ch == '.' || ch == '_') {
      out += static_cast<char>(ch);
    } else if (ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

std::string percent_encode(const std::vector<ReadPost>& posts) {
  std::string out;
  for (const auto& p : posts) {
    if (!out.empty()) out += ',';
    out += percent_encode_text(p.remote_id);
  }
  return out;
}

uint64_t sum_json_counts(const Json& object) {
  uint64_t sum = 0;
  if (!object.is_object()) return 0;
  for (const auto& [k, v] : object.items()) sum += count_of(v).value_or(0);
  return sum;
}

}  // namespace fennlow::social
