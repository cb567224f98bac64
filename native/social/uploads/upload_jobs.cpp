/*
 * Converts jobs, posting options and results between their C++ records and JSON, for the saved
 * list, the publish command and the page's view. Reading goes through one Reader per object, which
 * gathers type errors in a single flag that is tested at the end, and a refused inner object
 * refuses the record around it. Writing goes the other way with the same key names, so a writer
 * and its reader must change together. The session functions at the end read and write loose
 * values in a job's resume record and change just the Job they are given; the caller stores it.
 */
#include "social/uploads/upload_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace fennlow::social {

namespace {

// Reads typed members of one JSON object and clears `ok` at the first misfit instead of stopping.
// The getters hand back a filler value such as 0 or an empty text in that case, so a caller must
// test `ok` after its last read and before using the record. It holds a reference, so the object
// must outlive it, as must pointers got from find.
struct Reader {
  const Json& object;
  bool ok = true;

  const Json* find(const char* key) const {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  std::string text(const char* key, bool required) {
    const Json* v = find(key);
    if (v == nullptr) {
      if (required) ok = false;
      return {};
    }
    if (!v->is_string()) {
      ok = false;
      return {};
    }
    return v->get<std::string>();
  }
  // Missing and null both mean none and leave `ok` set; a number or other wrong type also gives
  // none but clears it.
  std::optional<std::string> optional_text(const char* key) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::optional<uint64_t> optional_uint(const char* key) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // A non-negative number may also be held as a signed integer, so that form is accepted too. 5
    // passes in either form, while -5 and 2.5 fall through and clear `ok`.
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
    ok = false;
    return std::nullopt;
  }
  uint64_t uint(const char* key) {
    // optional_uint lets a missing or null member pass, so a required one has to be tested here
    // first. The value_or(0) below then covers just the wrong types, for which `ok` is already
    // cleared.
    if (find(key) == nullptr || find(key)->is_null()) {
      ok = false;
      return 0;
    }
    return optional_uint(key).value_or(0);
  }
  std::optional<int64_t> optional_int(const char* key) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) {
      // Refuses what would turn negative in the cast: 9223372036854775807 is still taken,
      // 9223372036854775808 is not.
      if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        ok = false;
        return std::nullopt;
      }
      return static_cast<int64_t>(v->get<uint64_t>());
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    ok = false;
    return std::nullopt;
  }
  int64_t integer(const char* key) {
    if (find(key) == nullptr || find(key)->is_null()) {
      ok = false;
      return 0;
    }
    return optional_int(key).value_or(0);
  }
  // Missing, null and a wrong type all read as false, but the wrong type clears `ok` as well, so
  // the record is still refused.
  bool flag(const char* key) { return optional_flag(key).value_or(false); }
  std::optional<bool> optional_flag(const char* key) {
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<bool>();
  }
  std::vector<std::string> texts(const char* key) {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return out;
    if (!v->is_array()) {
      ok = false;
      return out;
    }
    for (const auto& item : *v) {
      if (!item.is_string()) {
        ok = false;
        // One member that is not a string drops the whole list, so no half-read list gets out.
        return {};
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Replaces a null or any other non-object session with an empty object, since the setters index it
// by key.
Json& session_object(Job& job) {
  if (!job.session.is_object()) job.session = Json::object();
  return job.session;
}

}  // namespace

// These names are also what the saved list holds. Renaming one makes job_from_json refuse the jobs
// saved under the old name, and with them the whole file.
const char* upload_state_name(UploadState s) {
  switch (s) {
    case UploadState::queued: return "queued";
    case UploadState::waiting: return "waiting";
    case UploadState::uploading: return "uploading";
    case UploadState::processing: return "processing";
    case UploadState::paused: return "paused";
    case UploadState::done: return "done";
    case UploadState::failed: return "failed";
    // Leaves the switch for the return below, which also gives functions a result for a value
    // outside the enum.
    case UploadState::cancelled: break;
  }
  return "cancelled";
}

// Tries the states from 0 up to `cancelled`, which must therefore stay the last enumerator; one
// added after it would never be found by name. Comparing with upload_state_name keeps both
// directions in step.
std::optional<UploadState> upload_state_from_name(std::string_view name) {
  for (uint8_t i = 0; i <= static_cast<uint8_t>(UploadState::cancelled); ++i) {
    const auto s = static_cast<UploadState>(i);
    if (name == upload_state_name(s)) return s;
  }
  return std::nullopt;
}

// Rests on the enum's order: queued, waiting, uploading and processing are 0 to 3. `paused` is 4,
// so it is neither unfinished nor final, and a new state must be placed with this in mind.
bool is_unfinished(UploadState s) { return static_cast<uint8_t>(s) <= static_cast<uint8_t>(UploadState::processing); }

bool is_final(UploadState s) {
  return s == UploadState::done || s == UploadState::failed || s == UploadState::cancelled;
}

// An unset optional is written as null, which post_request_from_json reads back as none. That
// keeps an unset shareToFeed apart from a chosen false.
Json post_request_json(const PostRequest& r) {
  Json j = Json::object();
  j["title"] = r.title;
  j["caption"] = r.caption;
  j["tags"] = r.tags;
  j["privacy"] = r.privacy;
  j["publishAt"] = or_null(r.publish_at);
  j["coverMs"] = or_null(r.cover_ms);
  j["thumbnail"] = or_null(r.thumbnail);
  j["categoryId"] = or_null(r.category_id);
  j["madeForKids"] = r.made_for_kids;
  j["playlistId"] = or_null(r.playlist_id);
  j["draft"] = r.draft;
  j["disableComment"] = r.disable_comment;
  j["disableDuet"] = r.disable_duet;
  j["disableStitch"] = r.disable_stitch;
  j["brandContent"] = r.brand_content;
  j["brandOrganic"] = r.brand_organic;
  j["shareToFeed"] = or_null(r.share_to_feed);
  j["asReel"] = r.as_reel;
  return j;
}

Json post_result_json(const PostResult& r) {
  Json j = Json::object();
  j["postId"] = r.post_id;
  if (r.url) j["url"] = *r.url;
  return j;
}

// Any member added to Job belongs here and in job_from_json, or its value is lost at the next
// load. A change to a member that is not written here also goes unnoticed by with_upload_jobs,
// which compares the saved text.
Json job_json(const Job& job) {
  Json j = Json::object();
  j["id"] = job.id;
  j["account"] = job.account;
  j["platform"] = job.platform;
  j["file"] = job.file;
  j["size"] = job.size;
  j["modified"] = job.modified;
  j["request"] = post_request_json(job.request);
  j["state"] = upload_state_name(job.state);
  j["sent"] = job.sent;
  j["session"] = job.session;
  j["result"] = job.result ? post_result_json(*job.result) : Json(nullptr);
  j["error"] = or_null(job.error);
  j["notes"] = job.notes;
  j["created"] = job.created;
  j["updated"] = job.updated;
  return j;
}

// No member is required: an empty object gives empty texts, unset optionals and false flags. A
// member of the wrong type refuses the whole request, and unknown keys are ignored.
std::optional<PostRequest> post_request_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader in{j};
  PostRequest r;
  r.title = in.text("title", false);
  r.caption = in.text("caption", false);
  r.tags = in.texts("tags");
  r.privacy = in.text("privacy", false);
  r.publish_at = in.optional_int("publishAt");
  r.cover_ms = in.optional_uint("coverMs");
  r.thumbnail = in.optional_text("thumbnail");
  r.category_id = in.optional_text("categoryId");
  r.made_for_kids = in.flag("madeForKids");
  r.playlist_id = in.optional_text("playlistId");
  r.draft = in.flag("draft");
  r.disable_comment = in.flag("disableComment");
  r.disable_duet = in.flag("disableDuet");
  r.disable_stitch = in.flag("disableStitch");
  r.brand_content = in.flag("brandContent");
  r.brand_organic = in.flag("brandOrganic");
  r.share_to_feed = in.optional_flag("shareToFeed");
  r.as_reel = in.flag("asReel");
  if (!in.ok) return std::nullopt;
  return r;
}

std::optional<PostResult> post_result_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader in{j};
  PostResult r;
  r.post_id = in.text("postId", true);
  r.url = in.optional_text("url");
  if (!in.ok) return std::nullopt;
  return r;
}

std::optional<Job> job_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader in{j};
  Job job;
  job.id = in.text("id", true);
  job.account = in.text("account", true);
  job.platform = in.text("platform", true);
  job.file = in.text("file", true);
  job.size = in.uint("size");
  job.modified = in.uint("modified");
  const Json* request = in.find("request");
  auto parsed_request = request ? post_request_from_json(*request) : std::nullopt;
  if (!parsed_request) return std::nullopt;
  job.request = std::move(*parsed_request);
  // A missing state reads as an empty text, which matches no name, so it is refused here before
  // `ok` is looked at.
  const auto state = upload_state_from_name(in.text("state", true));
  if (!state) return std::nullopt;
  job.state = *state;
  job.sent = in.uint("sent");
  // Taken as it is, whatever its type. The session getters answer none or false for a non-object,
  // and the setters replace it.
  if (const Json* s = in.find("session"))
    job.session = *s;
  else
    job.session = nullptr;
  // Null stands for a job without a result yet, but a result that is there and malformed refuses
  // the job.
  if (const Json* r = in.find("result"); r != nullptr && !r->is_null()) {
    auto result = post_result_from_json(*r);
    if (!result) return std::nullopt;
    job.result = std::move(result);
  }
  job.error = in.optional_text("error");
  job.notes = in.texts("notes");
  job.created = in.integer("created");
  job.updated = in.integer("updated");
  if (!in.ok) return std::nullopt;
  return job;
}

// The account and the request are required, though the request may be an empty object; the file
// may be left out.
std::optional<Target> target_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader in{j};
  Target t;
  t.account = in.text("account", true);
  const Json* request = in.find("request");
  auto parsed = request ? post_request_from_json(*request) : std::nullopt;
  if (!parsed) return std::nullopt;
  t.request = std::move(*parsed);
  t.file = in.optional_text("file");
  if (!in.ok) return std::nullopt;
  return t;
}

// This text is also how the queue tells whether anything changed, so equal lists must give equal
// bytes.
std::string save_upload_jobs(const std::vector<Job>& jobs) {
  Json list = Json::array();
  for (const auto& job : jobs) list.push_back(job_json(job));
  return dump_json(list);
}

Result<std::vector<Job>> load_upload_jobs(std::string_view bytes) {
  auto parsed = parse_json_strict(bytes);
  if (!parsed || !parsed->is_array()) return data_not_understood();
  std::vector<Job> jobs;
  for (const auto& item : *parsed) {
    auto job = job_from_json(item);
    // One bad record refuses the list: if the fourth of five jobs lacks its id, none of the five
    // is returned. Skipping it instead would drop that job from the file at the next save.
    if (!job) return data_not_understood();
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

uint64_t file_modified_seconds(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // A negative time cast to unsigned would become a huge number, so it is answered as 0. Fractions
  // of a second are dropped.
  return st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
}

Json upload_job_view(const Job& job) {
  Json v = Json::object();
  v["id"] = job.id;
  v["account"] = job.account;
  v["platform"] = job.platform;
  // A path's bytes need not be UTF-8, so this text is for display and may differ from the path the
  // job itself keeps.
  v["file"] = lossy_utf8(job.file);
  // The caption stands in just for an empty title; a title of spaces is not empty and is shown as
  // it is.
  v["title"] = job.request.title.empty() ? first_code_points(job.request.caption, 80) : job.request.title;
  v["size"] = job.size;
  v["sent"] = job.sent;
  v["state"] = upload_state_name(job.state);
  v["publishAt"] = or_null(job.request.publish_at);
  v["result"] = job.result ? post_result_json(*job.result) : Json(nullptr);
  v["error"] = or_null(job.error);
  v["notes"] = job.notes;
  v["created"] = job.created;
  v["updated"] = job.updated;
  return v;
}

std::optional<std::string> session_text(const Job& job, std::string_view key) {
  if (!job.session.is_object()) return std::nullopt;
  auto it = job.session.find(std::string(key));
  if (it == job.session.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key, another type and a number too large for int64_t all answer none. A value put in
// by set_session_uint above 9223372036854775807 therefore can't be read back here.
std::optional<int64_t> session_int(const Job& job, std::string_view key) {
  if (!job.session.is_object()) return std::nullopt;
  auto it = job.session.find(std::string(key));
  if (it == job.session.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

bool session_flag(const Job& job, std::string_view key) {
  if (!job.session.is_object()) return false;
  auto it = job.session.find(std::string(key));
  return it != job.session.end() && it->is_boolean() && it->get<bool>();
}

// Overwrites an earlier value under the same key and keeps the other keys, unless the session was
// no object, in which case its old content is gone.
void set_session_json(Job& job, std::string_view key, Json value) {
  session_object(job)[std::string(key)] = std::move(value);
}
void set_session_flag(Job& job, std::string_view key) { set_session_json(job, key, true); }
void set_session_text(Job& job, std::string_view key, std::string value) {
  set_session_json(job, key, std::move(value));
}
void set_session_int(Job& job, std::string_view key, int64_t value) { set_session_json(job, key, value); }
void set_session_uint(Job& job, std::string_view key, uint64_t value) { set_session_json(job, key, value); }
void set_session_zero(Job& job, std::string_view key) { set_session_json(job, key, 0); }

// Notes compare by their exact text and keep the order they were first added in, so a step that
// runs again after a resume adds no second copy.
void add_job_note(Job& job, const std::string& text) {
  if (std::find(job.notes.begin(), job.notes.end(), text) == job.notes.end()) job.notes.push_back(text);
}

}  // namespace fennlow::social
