/*
 * Decides whether a post request fits a network's limits and reports the first rule it breaks as a
 * message for the user. Text is measured in code points, not bytes, with X and YouTube's tags
 * having counting rules of their own. The shared limits on caption, file size and publish time are
 * tested first, then the rules of the one network. The white space helpers also serve X's upload,
 * so that checking and posting agree on what counts as blank.
 */
#include "social/uploads/publish_checks.h"

#include <algorithm>

#include "base/text.h"

namespace fennlow::social {

namespace {

constexpr size_t kLinkLength = 23;
constexpr int64_t kDay = 86'400;

bool word_char(char32_t c) { return c == U'_' || is_letter_or_number(c); }

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for_each_char(text, [&](char32_t c, std::string_view) { out.push_back(c); });
  return out;
}

// Marks followed by a word character, at the start or after white space.
size_t count_marked(std::string_view text, char32_t mark) {
  const auto chars = decode(text);
  size_t n = 0;
  // Stopping one short leaves room for the following character and keeps empty text out. In "#a #b
  // c#d ##e" two marks count: the third follows a letter, the fourth is followed by another mark
  // and the fifth follows one.
  for (size_t i = 0; i + 1 < chars.size(); ++i) {
    if (chars[i] == mark && (i == 0 || is_caption_space(chars[i - 1])) && word_char(chars[i + 1])) ++n;
  }
  return n;
}

bool starts_with_at(const std::vector<char32_t>& chars, size_t i, std::u32string_view prefix) {
  // The subtraction needs `i` to be at most the size; x_text_length keeps it below.
  if (chars.size() - i < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), chars.begin() + static_cast<ptrdiff_t>(i));
}

size_t x_text_length(std::string_view text) {
  const auto chars = decode(text);
  size_t n = 0;
  for (size_t i = 0; i < chars.size();) {
    size_t scheme = 0;
    if (starts_with_at(chars, i, U"https://"))
      scheme = 8;
    else if (starts_with_at(chars, i, U"http://"))
      scheme = 7;
    if (scheme != 0 && i + scheme < chars.size() && !is_caption_space(chars[i + scheme])) {
      size_t j = i + scheme;
      while (j < chars.size() && !is_caption_space(chars[j])) ++j;
      n += kLinkLength;
      i = j;
      continue;
    }
    ++n;
    ++i;
  }
  return n;
}

AppError too_long(const std::string& what, size_t limit) {
  return AppError::invalid("The " + what + " is too long (at most " + std::to_string(limit) + " characters).");
}

std::string window_text(Platform p) {
  const int64_t days = network_limits(p).latest / kDay;
  // These words repeat the `earliest` values of network_limits (900, 600 and 60 seconds), so the
  // two must change together; the days are worked out from `latest`.
  const std::string lead = p == Platform::youtube ? "15 minutes" : p == Platform::facebook ? "10 minutes" : "a minute";
  return std::string("Pick a time for ") + display_name(p) + " between " + lead + " from now and " +
         std::to_string(days) + " days ahead.";
}

bool one_of(const std::string& v, std::initializer_list<const char*> options) {
  return std::any_of(options.begin(), options.end(), [&](const char* o) { return v == o; });
}

}  // namespace

bool is_caption_space(char32_t c) {
  // The range that ends at 0x200A leaves out the zero width space 0x200B, so a caption of just
  // that character isn't blank.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_all_caption_space(std::string_view text) {
  // Empty text stays true, which is how an empty caption gives way to the title on X and an empty
  // YouTube title is refused.
  bool all = true;
  for_each_char(text, [&](char32_t c, std::string_view) { all = all && is_caption_space(c); });
  return all;
}

// Moves `end` past each character that isn't white space, so inner spaces stay: "  a b " gives
// bytes 2 to 5, "a b". The result points into `text` and must not outlive it.
std::string_view trim_caption_space(std::string_view text) {
  size_t start = 0, end = 0;
  bool seen = false;
  for_each_char(text, [&](char32_t c, std::string_view bytes) {
    const size_t at = static_cast<size_t>(bytes.data() - text.data());
    if (is_caption_space(c)) return;
    if (!seen) start = at, seen = true;
    end = at + bytes.size();
  });
  return seen ? text.substr(start, end - start) : std::string_view{};
}

size_t code_points(std::string_view text) {
  size_t n = 0;
  for_each_char(text, [&](char32_t, std::string_view) { ++n; });
  return n;
}

size_t caption_count(Platform p, const PostRequest& request) {
  if (p != Platform::x) return code_points(request.caption);
  // Measures the title when x_post_text would post it.
  if (is_all_caption_space(request.caption)) return x_text_length(trim_caption_space(request.title));
  return x_text_length(request.caption);
}

size_t count_hashtags(std::string_view text) { return count_marked(text, U'#'); }
size_t count_mentions(std::string_view text) { return count_marked(text, U'@'); }

size_t youtube_tags_length(const std::vector<std::string>& tags) {
  // Counts a comma between tags and two quotes around a tag with a space: "cats" and "funny dogs"
  // make 1 + 4 + 10 + 2 = 17. The empty list is set apart because its size less 1 would wrap.
  size_t n = tags.empty() ? 0 : tags.size() - 1;
  for (const auto& t : tags) n += code_points(t) + (t.find(' ') != std::string::npos ? 2 : 0);
  return n;
}

NetworkLimits network_limits(Platform p) {
  constexpr uint64_t GiB = 1024ull * 1024 * 1024;
  switch (p) {
    case Platform::youtube: return {5'000, 256 * GiB, 900, 365 * kDay};
    case Platform::tiktok: return {2'200, 4 * GiB, 60, 30 * kDay};
    case Platform::instagram: return {2'200, 300ull * 1024 * 1024, 60, 30 * kDay};
    case Platform::facebook: return {63'206, 10 * GiB, 600, 29 * kDay};
    case Platform::x: return {280, 512ull * 1024 * 1024, 60, 30 * kDay};
    // Leaves the switch for the values after it, which also serve a platform value that no case
    // names.
    case Platform::linkedin: break;
  }
  return {3'000, 5 * GiB, 60, 30 * kDay};
}

std::optional<AppError> check_post_request(Platform p, const PostRequest& r, uint64_t file_size, int64_t now) {
  const NetworkLimits limits = network_limits(p);
  if (caption_count(p, r) > limits.caption)
    return too_long(p == Platform::youtube ? "description" : "caption", limits.caption);
  if (file_size > limits.file_size)
    return AppError::invalid(std::string("The video is too big for ") + display_name(p) + ".");
  // Both ends are allowed: with `now` at 1000, X accepts 1060 and refuses 1059.
  if (r.publish_at && (*r.publish_at < now + limits.earliest || *r.publish_at > now + limits.latest)) {
    return AppError::invalid(window_text(p));
  }
  switch (p) {
    case Platform::youtube:
      if (is_all_caption_space(r.title)) return AppError::invalid("YouTube needs a title.");
      if (code_points(r.title) > 100) return too_long("title", 100);
      for (const auto* text : {&r.title, &r.caption}) {
        if (text->find_first_of("<>") != std::string::npos) {
          return AppError::invalid("YouTube doesn't allow < or > in titles and descriptions.");
        }
      }
      if (youtube_tags_length(r.tags) > 500) return too_long("list of tags", 500);
      if (!one_of(r.privacy, {"public", "unlisted", "private"}))
        return AppError::invalid("Choose who can watch it on YouTube.");
      break;
    case Platform::tiktok:
      // A draft skips both the audience and the branded content rules; the shared limits above
      // still apply.
      if (r.draft) break;
      if (!one_of(r.privacy, {"PUBLIC_TO_EVERYONE", "MUTUAL_FOLLOW_FRIENDS", "FOLLOWER_OF_CREATOR", "SELF_ONLY"})) {
        return AppError::invalid("Choose who can watch it on TikTok.");
      }
      if (r.privacy == "SELF_ONLY" && r.brand_content)
        return AppError::invalid("Branded content on TikTok can't be private.");
      break;
    case Platform::instagram:
      if (count_hashtags(r.caption) > 30) return AppError::invalid("Instagram allows at most 30 hashtags.");
      if (count_mentions(r.caption) > 20) return AppError::invalid("Instagram allows at most 20 mentions.");
      break;
    case Platform::facebook:
      if (code_points(r.title) > 255) return too_long("title", 255);
      break;
    case Platform::linkedin:
      // Empty is posted public.
      if (!one_of(r.privacy, {"PUBLIC", "CONNECTIONS", ""}))
        return AppError::invalid("Choose who can see it on LinkedIn.");
      if (code_points(r.title) > 200) return too_long("title", 200);
      break;
    // The shared limits are all that X needs, its caption having been counted by X's own rules.
    case Platform::x: break;
  }
  return std::nullopt;
}

}  // namespace fennlow::social
