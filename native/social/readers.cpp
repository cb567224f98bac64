/*
 * Turns the JSON answers of six networks into `FetchedPost` items and their numbers. Fields are
 * looked up through `member` and mostly converted by `text_of` and `count_of`, so a missing or
 * mistyped field leaves its target unset instead of throwing. The list readers build posts and
 * skip items they can't use; the join and insight functions take a later answer and write its
 * numbers into posts found by id or into a `PostNumbers`. No state is kept between calls, but the
 * references `member` hands out point into the caller's document, which must outlive them.
 */
#include "social/readers.h"

#include <algorithm>
#include <cstdio>

#include "base/numbers.h"
#include "base/text.h"
#include "core/config.h"
#include "net/download_client.h"

namespace fennlow::social {

namespace {

// The one null that `member` can return by reference for a failed lookup. It has static lifetime,
// so chained lookups never hold a dangling reference.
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

// Because a failed lookup gives null and null is no object, calls nest freely: `member(member(a,
// "data"), "videos")` is null when either level is missing. The result refers into `value`, so
// don't keep it longer than that document.
const Json& member(const Json& value, const char* key) {
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// The unsigned test comes first so that counts above INT64_MAX survive; reading those as int64_t
// would change them. A fraction such as 5.0 is stored as a float and gives none, as does a
// negative number.
std::optional<uint64_t> count_of(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// Counts years from March, which puts the leap day last, and works in eras of 400 years, each
// 146,097 days long. For 2024-03-01: era 5, year of era 24, day of year 0, day of era 24 * 365 + 6
// = 8,766, so 730,485 + 8,766 - 719,468 = 19,783. `format_rfc3339` does the reverse and must keep
// the same constants.
int64_t days_from_civil(int64_t y, unsigned m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down;
  // `yoe` then stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * ((static_cast<int64_t>(m) + 9) % 12) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

// Reads the fields at fixed positions and never looks at the separators, so a space in place of
// the "T" is accepted too. "2024-03-01T12:00:00+02:00" gives 19,783 * 86,400 + 43,200 - 7,200 =
// 1,709,287,200.
std::optional<int64_t> parse_timestamp(std::string_view text) {
  const std::string_view t = trim_space(text);
  // Guarantees that the fixed `substr` calls below stay inside the text; one that starts past the
  // end would throw.
  if (t.size() < 19) return std::nullopt;
  const auto year = signed_number(t.substr(0, 4));
  const auto month = signed_number(t.substr(5, 2));
  const auto day = signed_number(t.substr(8, 2));
  const auto hour = signed_number(t.substr(11, 2));
  const auto minute = signed_number(t.substr(14, 2));
  const auto second = signed_number(t.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::string_view rest = t.substr(19);
  // A fraction of a second is dropped, not rounded; what remains must be the zone.
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  // Stays 0 for "Z" and also when no zone is given, so a time without a zone is taken as UTC.
  int64_t offset = 0;
  if (rest.size() == 1) {
    if (rest != "Z" && rest != "z") return std::nullopt;
  } else if (!rest.empty()) {
    if (rest.size() < 5 || (rest.front() != '+' && rest.front() != '-')) return std::nullopt;
    const auto oh = signed_number(rest.substr(1, 2));
    // Minutes are the last two characters, which lets "+02:00" and "+0200" both read as two hours.
    const auto om = signed_number(rest.substr(rest.size() - 2));
    if (!oh || !om) return std::nullopt;
    offset = *oh * 3'600 + *om * 60;
    if (rest.front() == '-') offset = -offset;
  }
  if (*month < 1 || *month > 1'000) return std::nullopt;
  const auto um = static_cast<unsigned>(*month);
  // The offset is subtracted because a local time ahead of UTC names an earlier instant.
  return days_from_civil(*year, um, *day) * 86'400 + *hour * 3'600 + *minute * 60 + *second - offset;
}

// Needs an id, as text or as a non-negative integer; the integer is turned into text so that ids
// compare alike everywhere. Other fields are optional.
std::optional<FetchedPost> read_tiktok_video(const Json& item) {
  FetchedPost p;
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
  // An empty title counts as missing here, so the description gets its turn.
  if (title && !title->empty()) {
    p.title = first_code_points(*title, 120);
  } else if (auto d = text_of(member(item, "video_description"))) {
    p.title = first_code_points(*d, 120);
  }
  p.url = text_of(member(item, "share_url"));
  p.thumb_url = text_of(member(item, "cover_image_url"));
  const Json& created = member(item, "create_time");
  // The bound keeps the cast to int64_t from turning a huge value into a negative time.
  if (auto at = count_of(created); at && *at <= static_cast<uint64_t>(INT64_MAX)) {
    p.published_at = static_cast<int64_t>(*at);
  }
  if (member(item, "duration").is_number()) p.duration = member(item, "duration").get<double>();
  p.numbers.views = count_of(member(item, "view_count"));
  p.numbers.likes = count_of(member(item, "like_count"));
  p.numbers.comments = count_of(member(item, "comment_count"));
  p.numbers.shares = count_of(member(item, "share_count"));
  // Orientation stays unset unless both sides are known and non-zero: 1080 by 1920 is vertical,
  // while a square video is explicitly not.
  if (width && height && *width != 0 && *height != 0) p.vertical = *width < *height;
  return p;
}

// An answer without a video list gives an empty result, the same as an account without videos; a
// caller that needs to tell them apart must check the answer itself.
std::vector<FetchedPost> parse_tiktok_videos(const Json& answer) {
  std::vector<FetchedPost> out;
  const Json& videos = member(member(answer, "data"), "videos");
  if (!videos.is_array()) return out;
  for (const auto& item : videos) {
    if (auto p = read_tiktok_video(item)) out.push_back(std::move(*p));
  }
  return out;
}

// Keeps a post when its first attachment is a video, or when its id is already known, so a known
// post still gets fresh numbers if the answer lacks its media entry.
std::optional<FetchedPost> read_x_tweet(const Json& tweet, const Json& media, const std::vector<std::string>& known_ids,
                                        const std::optional<std::string>& handle) {
  FetchedPost p;
  auto id = text_of(member(tweet, "id"));
  if (!id) return std::nullopt;
  p.remote_id = *id;
  const Json* m = nullptr;
  const Json& keys = member(member(tweet, "attachments"), "media_keys");
  // Only the first media key is matched. It must be a string, since a null key would equal the
  // null that `member` gives for an entry without one.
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
  // Without a handle the address uses "i" in the name's place; leading "@" signs are removed, so
  // "@name" and "name" give the same link.
  std::string_view name = handle ? std::string_view(*handle) : std::string_view("i");
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  p.url = social_services().x_web + "/" + std::string(name) + "/status/" + p.remote_id;
  if (auto text = text_of(member(tweet, "text"))) p.title = first_code_points(*text, 120);
  if (m != nullptr) {
    p.thumb_url = text_of(member(*m, "preview_image_url"));
    if (member(*m, "duration_ms").is_number()) p.duration = member(*m, "duration_ms").get<double>() / 1000.0;
  }
  // A time that doesn't parse becomes 0, while a missing one leaves the field at its default.
  if (auto created = text_of(member(tweet, "created_at"))) p.published_at = parse_timestamp(*created).value_or(0);
  const Json& pub = member(tweet, "public_metrics");
  const Json& priv = member(tweet, "non_public_metrics");
  p.numbers.views = count_of(member(pub, "impression_count"));
  // The public count wins; the non-public one only fills in when the first is missing, so the two
  // are never added.
  if (!p.numbers.views) p.numbers.views = count_of(member(priv, "impression_count"));
  p.numbers.likes = count_of(member(pub, "like_count"));
  p.numbers.comments = count_of(member(pub, "reply_count"));
  // Shares are reposts plus quotes: 3 and 2 give 5. Without a repost count the field stays unset
  // even if quotes are present, while a missing quote count adds 0.
  if (auto rt = count_of(member(pub, "retweet_count")))
    p.numbers.shares = *rt + count_of(member(pub, "quote_count")).value_or(0);
  p.numbers.saves = count_of(member(pub, "bookmark_count"));
  return p;
}

std::vector<FetchedPost> parse_x_tweets(const Json& answer, const std::vector<std::string>& known_ids,
                                        const std::optional<std::string>& handle) {
  std::vector<FetchedPost> out;
  const Json& data = member(answer, "data");
  if (!data.is_array()) return out;
  // Media comes once for the whole answer, beside the posts, so the same list is passed to every
  // post and matched there by key.
  const Json& media = member(member(answer, "includes"), "media");
  for (const auto& tweet : data) {
    if (auto p = read_x_tweet(tweet, media, known_ids, handle)) out.push_back(std::move(*p));
  }
  return out;
}

// Accepts a post whose media id is a video URN, or any post already known by id, whatever its
// media.
std::optional<FetchedPost> read_linkedin_post(const Json& element, const std::vector<std::string>& known_ids) {
  const Json& media = member(member(element, "content"), "media");
  const auto media_id = text_of(member(media, "id"));
  const auto id = text_of(member(element, "id"));
  const bool video = media_id && media_id->starts_with("urn:li:video:");
  if (!video && !(id && is_known(known_ids, *id))) return std::nullopt;
  // Still needed after the test above, which lets a video without an id through; `*id` below would
  // then read an empty optional.
  if (!id) return std::nullopt;
  FetchedPost p;
  p.remote_id = *id;
  if (auto t = text_of(member(media, "title"))) {
    p.title = first_code_points(*t, 120);
  } else if (auto c = text_of(member(element, "commentary"))) {
    p.title = first_code_points(*c, 120);
  }
  p.url = social_services().linkedin_web + "/feed/update/" + p.remote_id;
  // The first key holding an integer wins, so the creation time serves only when no publication
  // time is given. Values are milliseconds: 1,709,251,200,123 becomes 1,709,251,200.
  for (const char* key : {"publishedAt", "createdAt"}) {
    const Json& v = member(element, key);
    if (v.is_number_integer()) {
      // The unsigned value is divided before the cast, so even the largest one fits into int64_t.
      p.published_at =
          v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>() / 1000) : v.get<int64_t>() / 1000;
      break;
    }
  }
  return p;
}

std::vector<FetchedPost> parse_linkedin_post(const Json& answer, const std::vector<std::string>& known_ids) {
  std::vector<FetchedPost> out;
  const Json& elements = member(answer, "elements");
  if (!elements.is_array()) return out;
  for (const auto& e : elements) {
    if (auto p = read_linkedin_post(e, known_ids)) out.push_back(std::move(*p));
  }
  return out;
}

PostNumbers parse_linkedin_share_statistics(const Json& element) {
  PostNumbers n;
  n.views = count_of(member(element, "impressionCount"));
  n.reach = count_of(member(element, "uniqueImpressionsCount"));
  n.likes = count_of(member(element, "likeCount"));
  n.comments = count_of(member(element, "commentCount"));
  n.shares = count_of(member(element, "shareCount"));
  return n;
}

// An empty group leaves its parameter out instead of sending an empty list. With the shares 1 and
// 2 the query holds "&shares=List(urn%3Ali%3Ashare%3A1,urn%3Ali%3Ashare%3A2)": ids are encoded one
// by one, while brackets and commas stay bare as list syntax.
std::string linkedin_statistics_query(const std::string& organisation, const std::vector<FetchedPost>& shares,
                                      const std::vector<FetchedPost>& others) {
  std::string q = "q=organizationalEntity&organizationalEntity=" + percent_encode_text(organisation);
  if (!shares.empty()) q += "&shares=List(" + percent_encode(shares) + ")";
  if (!others.empty()) q += "&ugcPosts=List(" + percent_encode(others) + ")";
  return q;
}

// Matches by id, not by position, so the answer may come in another order or leave posts out.
// Posts without an element keep the numbers they had.
void join_linkedin_statistics(std::vector<FetchedPost>& posts, const Json& answer) {
  const Json& elements = member(answer, "elements");
  if (!elements.is_array()) return;
  for (const auto& e : elements) {
    auto id = text_of(member(e, "share"));
    if (!id) id = text_of(member(e, "ugcPost"));
    if (!id) continue;
    auto it = std::find_if(posts.begin(), posts.end(), [&](const FetchedPost& p) { return p.remote_id == *id; });
    // Replaces the whole set of numbers, so a count absent from the element ends up unset even if
    // the post had it before.
    if (it != posts.end()) it->numbers = parse_linkedin_share_statistics(member(e, "totalShareStatistics"));
  }
}

// Fills only the id and two counts, with the id taken from the caller; title, address and time
// keep their defaults.
FetchedPost linkedin_member_post(const std::string& id, const Json& answer) {
  FetchedPost p;
  p.remote_id = id;
  p.numbers.likes = count_of(member(member(answer, "likesSummary"), "totalLikes"));
  p.numbers.comments = count_of(member(member(answer, "commentsSummary"), "aggregatedTotalComments"));
  return p;
}

// Copies the posts, so the two groups can build a query while the original list stays whole for
// `join_linkedin_statistics`.
std::pair<std::vector<FetchedPost>, std::vector<FetchedPost>> split_linkedin_posts(
    const std::vector<FetchedPost>& posts) {
  std::pair<std::vector<FetchedPost>, std::vector<FetchedPost>> out;
  for (const auto& p : posts) (p.remote_id.starts_with("urn:li:share:") ? out.first : out.second).push_back(p);
  return out;
}

std::string percent_encode_text(std::string_view text) { return net::form_encode(text); }

std::string percent_encode(const std::vector<FetchedPost>& posts) {
  std::string out;
  for (const auto& p : posts) {
    if (!out.empty()) out += ',';
    out += percent_encode_text(p.remote_id);
  }
  return out;
}

// Members that are no count add 0: {"like": 3, "love": 2, "other": "x"} gives 5. A non-object also
// gives 0, so callers that must tell "none" from "zero" check the type first, as
// `facebook_video_insights` does.
uint64_t sum_json_counts(const Json& object) {
  uint64_t sum = 0;
  if (!object.is_object()) return 0;
  for (const auto& [k, v] : object.items()) sum += count_of(v).value_or(0);
  return sum;
}

// Unlike `percent_encode_text`, this writes a space as %20, since "+" stands for a space only in
// form-encoded text. "a/b" becomes "a%2Fb" and so stays one segment.
std::string path_segment(std::string_view id) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  // The byte must be unsigned: with a signed char, `c >> 4` would be negative for bytes from 0x80
  // up and index before the start of `kHex`.
  for (unsigned char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." would name another folder of the path.
  if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
  return out;
}

// --- YouTube -------------------------------------------------------------------

namespace {

constexpr const char* kYouTubeWatch = "https://www.youtube.com/watch?v=";

// A report cell as a count: the fraction dropped, below 0 is 0, beyond the
// largest count is the largest count.
uint64_t count_from_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) return v.get<int64_t>() < 0 ? 0 : static_cast<uint64_t>(v.get<int64_t>());
  const double d = v.get<double>();
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  if (!(d > 0)) return 0;
  // This is 2^64, the first double too large for uint64_t; casting it or anything above would be
  // undefined behaviour.
  if (d >= 18'446'744'073'709'551'616.0) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}

// The first column of a name; none when the report has no such column.
std::optional<size_t> column(const std::vector<std::string>& names, std::string_view name) {
  auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<size_t>(it - names.begin());
}

}  // namespace

// Takes JSON integers as well as counts sent as text, so 12, "12" and "+12" all give 12. The digit
// check runs before parsing and refuses "-1", "1.5" and a lone "+".
std::optional<uint64_t> json_u64_field(const Json& object, const char* name) {
  const Json& v = member(object, name);
  if (auto n = count_of(v)) return n;
  if (!v.is_string()) return std::nullopt;
  std::string_view t = v.get_ref<const std::string&>();
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return parse_u64(t);
}

std::optional<std::string> playlist_item_video_id(const Json& item) {
  return text_of(member(member(item, "contentDetails"), "videoId"));
}

// A header without a text name still takes its place in the list; dropping it would shift later
// names away from their cells in the rows.
std::vector<std::string> analytics_column_names(const Json& answer) {
  std::vector<std::string> names;
  const Json& headers = member(answer, "columnHeaders");
  if (!headers.is_array()) return names;
  for (const auto& h : headers) names.push_back(text_of(member(h, "name")).value_or(""));
  return names;
}

std::string format_rfc3339(int64_t seconds) {
  int64_t days = seconds / 86'400;
  int64_t rest = seconds % 86'400;
  // Division truncates toward zero, so times before 1970 need a borrowed day: -1 first gives day 0
  // and rest -1, then day -1 and rest 86,399, which prints as 1969-12-31T23:59:59Z.
  if (rest < 0) {
    rest += 86'400;
    --days;
  }
  // Civil date of a day count (proleptic Gregorian).
  const int64_t z = days + 719'468;
  // Same March-based eras as `days_from_civil`, in reverse. Day 19,783 gives z 739,251, era 5, day
  // of era 8,766, year of era 24 and day of year 0, which is 2024-03-01.
  const int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const int64_t doe = z - era * 146'097;
  const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March, so 0 to 9 are March to December, and 10 and 11 are January and
  // February, which belong to the next calendar year.
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3'600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return out;
}

// Collects digits until a unit letter, then adds their value times that unit. "PT1H2M3S" gives
// 3,600 + 120 + 3 = 3,723.
std::optional<double> iso_duration_seconds(std::string_view text) {
  if (text.starts_with("PT")) {
    text.remove_prefix(2);
  } else if (text.starts_with("P")) {
    text.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  double total = 0;
  std::string buffer;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') {
      buffer += c;
      continue;
    }
    double factor = 0;
    switch (c) {
      case 'D': factor = 86'400; break;
      case 'H': factor = 3'600; break;
      case 'M': factor = 60; break;
      case 'S': factor = 1; break;
      // Inside "P1DT2H" the "T" only separates days from hours: its factor and its empty buffer
      // add 0, giving 86,400 + 7,200 = 93,600.
      case 'T': factor = 0; break;
      default: return std::nullopt;
    }
    double value = 0;
    if (!buffer.empty()) {
      auto v = parse_decimal(buffer);
      if (!v) return std::nullopt;
      value = *v;
    }
    total += value * factor;
    buffer.clear();
  }
  return total;
}

// The statistics go through `json_u64_field` because this network's counts may come as decimal
// text, which `count_of` alone would refuse.
std::optional<FetchedPost> read_youtube_video(const Json& item) {
  auto id = text_of(member(item, "id"));
  if (!id) return std::nullopt;
  FetchedPost p;
  p.remote_id = *id;
  const Json& snippet = member(item, "snippet");
  p.title = text_of(member(snippet, "title")).value_or("");
  p.url = kYouTubeWatch + *id;
  const Json& thumbs = member(snippet, "thumbnails");
  p.thumb_url = text_of(member(member(thumbs, "medium"), "url"));
  // The default picture is used only when there is no medium one.
  if (!p.thumb_url) p.thumb_url = text_of(member(member(thumbs, "default"), "url"));
  if (auto at = text_of(member(snippet, "publishedAt"))) p.published_at = parse_timestamp(*at).value_or(0);
  // A duration that doesn't read leaves the field unset, not 0.
  if (auto d = text_of(member(member(item, "contentDetails"), "duration"))) p.duration = iso_duration_seconds(*d);
  const Json& stats = member(item, "statistics");
  p.numbers.views = json_u64_field(stats, "viewCount");
  p.numbers.likes = json_u64_field(stats, "likeCount");
  p.numbers.comments = json_u64_field(stats, "commentCount");
  return p;
}

// Finds columns by header name, so their order in the report doesn't matter. Without a "video"
// column no row can be tied to a post, and nothing changes. Rows for videos outside `posts` are
// skipped.
void join_youtube_report(std::vector<FetchedPost>& posts, const Json& report) {
  const auto names = analytics_column_names(report);
  const auto video = column(names, "video");
  const Json& rows = member(report, "rows");
  if (!video || !rows.is_array()) return;
  const auto minutes = column(names, "estimatedMinutesWatched");
  const auto shares = column(names, "shares");
  const auto subscribers = column(names, "subscribersGained");
  const auto views = column(names, "views");
  for (const auto& row : rows) {
    if (!row.is_array()) continue;
    // Gives null for an absent column, a short row or a cell that is no number, so the post's
    // existing value is kept instead of being overwritten with 0.
    const auto cell = [&](std::optional<size_t> at) -> const Json* {
      if (!at || *at >= row.size() || !row[*at].is_number()) return nullptr;
      return &row[*at];
    };
    if (*video >= row.size() || !row[*video].is_string()) continue;
    const auto& id = row[*video].get_ref<const std::string&>();
    auto it = std::find_if(posts.begin(), posts.end(), [&](const FetchedPost& p) { return p.remote_id == id; });
    if (it == posts.end()) continue;
    PostNumbers& n = it->numbers;
    if (const Json* v = cell(minutes)) n.watch_minutes = v->get<double>();
    if (const Json* v = cell(shares)) n.shares = count_from_number(*v);
    if (const Json* v = cell(subscribers)) n.subscribers = count_from_number(*v);
    // Takes the larger of the two view counts, so a report that lags behind can't lower the
    // number: 100 from the statistics and 80 from the report stay 100.
    if (const Json* v = cell(views)) n.views = std::max(n.views.value_or(0), count_from_number(*v));
  }
}

// --- Instagram -----------------------------------------------------------------

std::optional<FetchedPost> read_instagram_media(const Json& item) {
  // A reel passes the filter whatever its media type says; other items must be of type "VIDEO".
  const bool reel = member(item, "media_product_type") == "REELS";
  if (member(item, "media_type") != "VIDEO" && !reel) return std::nullopt;
  auto id = text_of(member(item, "id"));
  if (!id) return std::nullopt;
  FetchedPost p;
  p.remote_id = *id;
  if (auto caption = text_of(member(item, "caption"))) {
    // The title is the caption's first line. Without a line break `find` gives npos, and `substr`
    // then takes the whole caption.
    p.title = first_code_points(std::string_view(*caption).substr(0, caption->find('\n')), 120);
  }
  p.url = text_of(member(item, "permalink"));
  p.thumb_url = text_of(member(item, "thumbnail_url"));
  if (auto at = text_of(member(item, "timestamp"))) p.published_at = parse_timestamp(*at).value_or(0);
  // Set only for reels; for other videos the orientation stays unset instead of false, since
  // nothing here tells it.
  if (reel) p.vertical = true;
  p.numbers.likes = count_of(member(item, "like_count"));
  p.numbers.comments = count_of(member(item, "comments_count"));
  return p;
}

// Meant to run on numbers already filled from the media list: a metric with a readable count
// overwrites its field, the rest leave it alone.
void apply_instagram_insights(PostNumbers& n, const Json& answer) {
  const Json& data = member(answer, "data");
  if (!data.is_array()) return;
  for (const auto& e : data) {
    const Json& values = member(e, "values");
    // A metric's number is looked for in the first entry of "values", then in "total_value". With
    // neither, the metric is skipped, so an earlier count isn't erased.
    std::optional<uint64_t> value;
    if (values.is_array() && !values.empty()) value = count_of(member(values[0], "value"));
    if (!value) value = count_of(member(member(e, "total_value"), "value"));
    if (!value) continue;
    const Json& name = member(e, "name");
    if (name == "views" || name == "plays") {
      n.views = value;
    } else if (name == "reach") {
      n.reach = value;
    } else if (name == "likes") {
      n.likes = value;
    } else if (name == "comments") {
      n.comments = value;
    } else if (name == "saved") {
      n.saves = value;
    } else if (name == "shares") {
      n.shares = value;
    }
  }
}

// --- Facebook ------------------------------------------------------------------

std::optional<FetchedPost> read_facebook_video(const Json& item) {
  auto id = text_of(member(item, "id"));
  if (!id) return std::nullopt;
  FetchedPost p;
  p.remote_id = *id;
  // A title that is present but empty still wins over the description here, unlike in
  // `read_tiktok_video`.
  if (auto t = text_of(member(item, "title"))) {
    p.title = first_code_points(*t, 120);
  } else if (auto d = text_of(member(item, "description"))) {
    p.title = first_code_points(*d, 120);
  }
  if (auto link = text_of(member(item, "permalink_url"))) {
    // A link that doesn't begin with "http" is taken as a path and put behind the web address of
    // the service.
    p.url = link->size() > 3 && link->starts_with("http") ? *link : social_services().facebook_web + *link;
  }
  p.thumb_url = text_of(member(item, "picture"));
  if (auto at = text_of(member(item, "created_time"))) p.published_at = parse_timestamp(*at).value_or(0);
  if (member(item, "length").is_number()) p.duration = member(item, "length").get<double>();
  return p;
}

// Several metric names feed the same field. When an answer holds more than one of them, the later
// element with a readable value wins; they aren't added up.
PostNumbers facebook_video_insights(const Json& answer) {
  PostNumbers n;
  const Json& data = member(answer, "data");
  if (!data.is_array()) return n;
  // A count member of an object; its other spelling when the first is no count.
  const auto either = [](const Json& object, const char* upper, const char* lower) {
    auto v = count_of(member(object, upper));
    return v ? v : count_of(member(object, lower));
  };
  for (const auto& e : data) {
    const Json& values = member(e, "values");
    const Json& value = values.is_array() && !values.empty() ? member(values[0], "value") : kNull;
    const Json& name = member(e, "name");
    if (name == "total_video_views" || name == "fb_reels_total_plays" || name == "blue_reels_play_count") {
      if (auto v = count_of(value)) n.views = v;
    } else if (name == "post_impressions_unique" || name == "total_video_impressions_unique") {
      if (auto v = count_of(value)) n.reach = v;
    } else if (name == "post_video_view_time" || name == "total_video_view_total_time") {
      // View time is divided by 60,000, from milliseconds to minutes: 90,000 becomes 1.5.
      if (auto v = count_of(value)) n.watch_minutes = static_cast<double>(*v) / 60'000.0;
    } else if (name == "post_video_likes_by_reaction_type" || name == "total_video_reactions_by_type_total") {
      // Reactions come as one count per type and are summed. The object check keeps likes unset
      // for a missing value, while an empty object gives a real 0.
      if (value.is_object()) n.likes = sum_json_counts(value);
    } else if (name == "post_video_social_actions" || name == "total_video_stories_by_action_type") {
      if (!value.is_object()) continue;
      // Each action is read under one spelling or the other, never as a sum of both.
      if (auto c = either(value, "COMMENT", "comment")) n.comments = c;
      if (auto s = either(value, "SHARE", "share")) n.shares = s;
    }
  }
  return n;
}

}  // namespace fennlow::social
