/*
 * Uploads a video to LinkedIn and posts it, and holds the small pure functions that build and read
 * the JSON on the way. The start answers with a video id, a token and a list of byte ranges with
 * addresses; each range is sent in turn and its etag collected, and the finalize request hands the
 * etags back. The video's status is then polled and the post created with the caption turned into
 * LinkedIn's markup. The session carries the ids, parts, etags and flags, so a later run can
 * resume after the last recorded step.
 */
#include "social/uploads/networks/linkedin_upload.h"

#include "base/text.h"
#include "social/errors.h"
#include "social/posts/post_requests.h"
#include "social/readers.h"
#include "social/uploads/networks/ranges.h"

namespace fennlow::social {

namespace {

AppError steps_not_understood() { return platform_error("LinkedIn sent upload steps Fennlow doesn't understand."); }

// Accepts the bytes 0x21 to 0x7e, which leaves out the space, control characters and everything
// beyond ASCII. Empty text is refused too, so a blank header can't pass for a post id.
bool visible_ascii(const std::string& text) {
  if (text.empty()) return false;
  for (const unsigned char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

// What may continue a hashtag. An underscore counts here but not as the first character, which
// linkedin_commentary tests separately.
bool tag_char(char32_t c) { return c == U'_' || is_unicode_letter_or_digit(c); }

}  // namespace

Json linkedin_parts_json(const std::vector<LinkedInPart>& parts) {
  Json list = Json::array();
  for (const auto& p : parts) list.push_back(Json{{"url", p.url}, {"first", p.first}, {"last", p.last}});
  return list;
}

// An entry that can't be read still takes its place in the list. The upload pairs parts and etags
// by position, so dropping one would shift every later part against the etags already collected.
std::vector<LinkedInPart> linkedin_parts_from_json(const Json& parts) {
  std::vector<LinkedInPart> out;
  if (!parts.is_array()) return out;
  for (const auto& item : parts) {
    LinkedInPart p;
    const Json& url = member(item, "url");
    if (url.is_string()) p.url = url.get<std::string>();
    p.first = count_of(member(item, "first")).value_or(0);
    p.last = count_of(member(item, "last")).value_or(0);
    out.push_back(std::move(p));
  }
  return out;
}

// Both bounds are inclusive offsets into the file. With a size of 10 and a previous last byte of
// 4, the range 5 to 9 passes, while 4 to 9 overlaps the previous part and 5 to 10 runs past the
// end. The first part has no previous one and skips the overlap test.
Result<LinkedInPart> linkedin_part(const Json& instruction, uint64_t size, std::optional<uint64_t> previous_last,
                                   std::string url) {
  const auto first = count_of(member(instruction, "firstByte"));
  const auto last = count_of(member(instruction, "lastByte"));
  if (!first || !last || *first > *last || *last >= size) return steps_not_understood();
  // A part of gigabytes would be one request of gigabytes; parts that go
  // back over bytes already sent could send the file many times over.
  if (*last - *first >= kLargestNetworkRange) return steps_not_understood();
  if (previous_last && *first <= *previous_last) return steps_not_understood();
  return LinkedInPart{std::move(url), *first, *last};
}

// Turns a plain caption into commentary: a hashtag becomes a template and other markup characters
// get a backslash. "Go #a_b!" becomes "Go {hashtag|\#|a\_b}!", while the sign in "a#b" follows a
// letter and is merely escaped, giving "a\#b". The caption is split into characters first because
// the hashtag test looks at both neighbours, which may be several bytes long.
std::string linkedin_commentary(std::string_view caption) {
  std::vector<std::pair<char32_t, std::string_view>> chars;
  for_each_char(caption, [&](char32_t c, std::string_view bytes) { chars.emplace_back(c, bytes); });
  static constexpr std::u32string_view kEscaped = U"|{}@[]()<>#\\*_~";
  std::string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i].first;
    const bool starts_tag = c == U'#' && i + 1 < chars.size() && is_unicode_letter_or_digit(chars[i + 1].first) &&
                            (i == 0 || is_unicode_space(chars[i - 1].first));
    if (starts_tag) {
      out += "{hashtag|\\#|";
      size_t k = i + 1;
      for (; k < chars.size() && tag_char(chars[k].first); ++k) {
        if (chars[k].first == U'_') out += '\\';
        out += chars[k].second;
      }
      out += '}';
      // k stands on the first character after the tag; the loop's own increment moves i there, so
      // that character is neither skipped nor copied twice.
      i = k - 1;
      continue;
    }
    if (kEscaped.find(c) != std::u32string_view::npos) out += '\\';
    out += chars[i].second;
  }
  return out;
}

std::string linkedin_visibility(const std::string& privacy, const std::string& author) {
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. An author with any other kind of urn gets "PUBLIC" even when "CONNECTIONS" was asked
  // for.
  return privacy == "CONNECTIONS" && author.rfind("urn:li:person:", 0) == 0 ? "CONNECTIONS" : "PUBLIC";
}

std::optional<std::string> linkedin_post_id(const Answer& answer) {
  for (const auto& [name, value] : answer.headers) {
    // The name is compared exactly, so this relies on header names arriving in lower case. An
    // unusable value ends the search and the body gets its turn.
    if (name == "x-restli-id") {
      if (visible_ascii(value)) return value;
      break;
    }
  }
  const Json body = parse_json_body(answer.body);
  const Json& id = member(body, "id");
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

Json linkedin_post_body(const std::string& author, const std::string& caption, const std::string& privacy,
                        const std::string& video, const std::string& title) {
  Json media = Json::object();
  media["id"] = video;
  const auto trimmed = trim_unicode_space(title);
  // A title of nothing but spaces is left out altogether instead of being sent empty.
  if (!trimmed.empty()) media["title"] = std::string(trimmed);
  Json distribution = Json::object();
  distribution["feedDistribution"] = "MAIN_FEED";
  distribution["targetEntities"] = Json::array();
  distribution["thirdPartyDistributionChannels"] = Json::array();
  Json body = Json::object();
  body["author"] = author;
  body["commentary"] = linkedin_commentary(caption);
  body["content"] = Json{{"media", media}};
  body["distribution"] = distribution;
  body["isReshareDisabledByAuthor"] = false;
  body["lifecycleState"] = "PUBLISHED";
  body["visibility"] = linkedin_visibility(privacy, author);
  return body;
}

Json linkedin_initialize_body(const std::string& author, uint64_t size) {
  Json request = Json::object();
  request["fileSizeBytes"] = size;
  request["owner"] = author;
  request["uploadCaptions"] = false;
  request["uploadThumbnail"] = false;
  return Json{{"initializeUploadRequest", request}};
}

Json linkedin_finalize_body(const std::string& video, const std::string& upload_token, const Json& etags) {
  Json request = Json::object();
  request["uploadToken"] = upload_token;
  // The etags go in the order the parts were sent; anything but an array is sent as an empty list.
  request["uploadedPartIds"] = etags.is_array() ? etags : Json::array();
  request["video"] = video;
  return Json{{"finalizeUploadRequest", request}};
}

}  // namespace fennlow::social

namespace fennlow::social {

namespace {

constexpr Platform kLinkedIn = Platform::linkedin;

PostOutcome linkedin_post_result(const UploadRun& run, const std::string& id) {
  return PostOutcome{id, run.net.origins.linkedin_web + "/feed/update/" + id};
}

SocialRequest linkedin_json(std::string method, std::string url, const std::string& token, const Json* body) {
  SocialRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  // A null body means a request without content, so the content type is left out as well.
  if (body != nullptr) {
    r.body = dump_json(*body);
    r.headers.push_back("content-type: application/json");
  }
  add_linkedin_headers(r, token);
  return r;
}

// Starts an upload from nothing, and also replaces one LinkedIn has stopped taking. Nothing
// reaches the session until every instruction has been checked, so a failure halfway leaves the
// earlier values as they were.
Status init_linkedin_upload(UploadRun& run, const std::string& author) {
  FEN_TRY(token, run_token(run));
  const Json body = linkedin_initialize_body(author, run.size);
  FEN_TRY(answer, run_send(run, linkedin_json("POST",
                                              run.net.origins.linkedin_api + "/rest/videos" +
                                                  query({{"action", "initializeUpload"}}),
                                              token, &body)));
  if (!success(answer)) return answer_error(kLinkedIn, answer);
  const Json parsed = parse_json_body(answer.body);
  const Json& value = member(parsed, "value");
  const Json& video = member(value, "video");
  if (!video.is_string()) return platform_error("LinkedIn didn't start the upload.");
  std::vector<LinkedInPart> parts;
  const Json& steps = member(value, "uploadInstructions");
  if (steps.is_array()) {
    for (const auto& step : steps) {
      const Json& url = member(step, "uploadUrl");
      // The address comes from the answer and will later receive the bearer token and the file's
      // bytes, so it must pass the check against the allowed upload suffixes before it is kept.
      FEN_TRY(checked, run.check_url(url.is_string() ? url.get<std::string>() : std::string(),
                                     run.net.origins.linkedin_upload_suffixes));
      std::optional<uint64_t> previous;
      if (!parts.empty()) previous = parts.back().last;
      FEN_TRY(part, linkedin_part(step, run.size, previous, checked));
      parts.push_back(std::move(part));
    }
  }
  if (parts.empty()) return platform_error("LinkedIn didn't start the upload.");
  const Json& upload_token = member(value, "uploadToken");
  session_set(run, "video", video.get<std::string>());
  session_set(run, "uploadToken", upload_token.is_string() ? upload_token.get<std::string>() : std::string());
  session_set(run, "parts", linkedin_parts_json(parts));
  // The etags must be emptied along with the new parts. Their count decides where sending begins,
  // so leftovers from an earlier upload would make the new one skip its first parts.
  session_set(run, "etags", Json::array());
  run.sent = 0;
  store_run(run);
  return ok_status();
}

// True when every part is confirmed; false when LinkedIn no longer takes the upload.
Result<bool> upload_linkedin_parts(UploadRun& run) {
  const auto parts = linkedin_parts_from_json(run.session.is_object() ? run.session.value("parts", Json()) : Json());
  Json etags = run.session.is_object() ? run.session.value("etags", Json::array()) : Json::array();
  if (!etags.is_array()) etags = Json::array();
  // One etag per confirmed part makes the count the resume point: with three parts and one etag,
  // sending starts at index 1.
  for (size_t i = etags.size(); i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (run.signal != nullptr) {
      if (auto stop = read_stop_signal(*run.signal)) return *stop;
    }
    report_progress(run, part.first);
    // The part's last byte is inclusive but file_body takes an exclusive end, so a part from 0 to
    // 9 is read as 0 to 10.
    FEN_TRY(body, file_body(run, part.first, part.last + 1));
    FEN_TRY(token, run_token(run));
    SocialRequest r;
    r.method = "PUT";
    r.url = part.url;
    r.headers = {bearer(token), "content-type: application/octet-stream"};
    attach_body(r, body);
    r.timeout = kChunkTimeout;
    FEN_TRY(answer, run_send(run, r));
    // These answers are taken to mean that the upload itself is gone, so they come back as false
    // and the caller may start afresh. Other failures are returned as errors.
    if (answer.status == 403 || answer.status == 404 || answer.status == 410) return false;
    if (!success(answer)) return answer_error(kLinkedIn, answer);
    const auto etag = header_text(answer.headers, "etag");
    // The finalize request needs an etag for the part, and a gap would also upset the resume
    // count, so an answer without one ends the run.
    if (!etag || etag->empty()) return platform_error("LinkedIn didn't confirm a part of the upload.");
    etags.push_back(*etag);
    session_set(run, "etags", etags);
    report_progress(run, part.last + 1);
  }
  return true;
}

}  // namespace

Result<PostOutcome> upload_linkedin_video(UploadRun& run) {
  const std::string author = page_id_from_key(run.account);
  const std::string& api = run.net.origins.linkedin_api;
  // A recorded post is answered before anything else, without a request. The check for an
  // unfinished publish follows and must precede the upload steps, so a refused run doesn't send
  // the video first.
  if (auto post = session_string(run, "post")) return linkedin_post_result(run, *post);
  if (auto refused = unfinished_publishing(run, kLinkedIn)) return *refused;
  if (!session_string(run, "video")) FEN_CHECK(init_linkedin_upload(run, author));
  if (!session_true(run, "finalized")) {
    FEN_TRY(whole, upload_linkedin_parts(run));
    // One fresh start is allowed, with a new video id, new parts and no etags. If that upload is
    // turned away too, the run ends instead of looping.
    if (!whole) {
      FEN_CHECK(init_linkedin_upload(run, author));
      FEN_TRY(again, upload_linkedin_parts(run));
      if (!again) return platform_error("LinkedIn stopped taking the upload. Try again.");
    }
    FEN_TRY(token, run_token(run));
    const Json body = linkedin_finalize_body(session_string(run, "video").value_or(""),
                                             session_string(run, "uploadToken").value_or(""),
                                             run.session.value("etags", Json::array()));
    FEN_TRY(answer, run_send(run, linkedin_json("POST", api + "/rest/videos" + query({{"action", "finalizeUpload"}}),
                                                token, &body)));
    if (!success(answer)) return answer_error(kLinkedIn, answer);
    session_set(run, "finalized", true);
    store_run(run);
  }
  set_processing(run);
  const std::string video = session_string(run, "video").value_or("");
  for (int n = 0; n < 120; ++n) {
    FEN_TRY(token, run_token(run));
    // The id is encoded because characters such as ':' or '/' in it would otherwise be read as
    // part of the path.
    FEN_TRY(answer,
            run_send(run, linkedin_json("GET", api + "/rest/videos/" + net::form_encode(video), token, nullptr)));
    if (!success(answer)) return answer_error(kLinkedIn, answer);
    const Json parsed = parse_json_body(answer.body);
    const Json& status = member(parsed, "status");
    // An answer without a text status counts as available and ends the polling.
    const std::string s = status.is_string() ? status.get<std::string>() : "AVAILABLE";
    if (s == "AVAILABLE") break;
    if (s == "PROCESSING_FAILED") {
      const Json& why = member(parsed, "processingFailureReason");
      return platform_error("LinkedIn couldn't use the video: " +
                            (why.is_string() ? why.get<std::string>() : std::string("it couldn't be processed")));
    }
    if (auto stop = wait_before_next_poll(run, status_poll_wait(n))) return *stop;
  }
  FEN_TRY(token, run_token(run));
  const Json post = linkedin_post_body(author, run.request.caption, run.request.privacy, video, run.request.title);
  FEN_TRY(answer, send_publishing(run, kLinkedIn, linkedin_json("POST", api + "/rest/posts", token, &post)));
  if (!success(answer)) return answer_error(kLinkedIn, answer);
  const auto id = linkedin_post_id(answer);
  if (!id) return platform_error("LinkedIn didn't say where the post is.");
  // Recorded before returning, so a later run with this session gives back the same post instead
  // of creating another.
  session_set(run, "post", *id);
  store_run(run);
  return linkedin_post_result(run, *id);
}

}  // namespace fennlow::social
