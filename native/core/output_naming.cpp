/*
 * Chooses names for outputs, both the final name and the working name beside it, and moves
 * finished work into place. Names are cleaned, then numbered ("clip", "clip 2") until one is free,
 * with a random UUID as the last resort. Within the process, a locked map records names that
 * exports hold or were promised, so two of them do not settle on the same one. That map knows
 * nothing of other programs, which is why the final move tests again for an existing target.
 */
#include "core/output_naming.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <system_error>

#include "base/hex.h"
#include "base/json.h"
#include "base/lower.h"
#include "base/random.h"
#include "base/text.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

std::string_view trim_dots_and_blanks(std::string_view s, bool leading) {
  const auto drop = [](char c) { return c == '.' || c == ' '; };
  if (leading) {
    while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  }
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

bool is_reserved_device(std::string_view name) {
  const std::string upper = ascii_upper(name);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Ignores case, so "com7" matches; "COM10" does not, as the length must be four.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

// Whether anything (file, folder, link) is at the path; an error counts as nothing.
bool occupied(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

bool is_refused_in_file_name(char32_t c) {
  switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    // The control characters: those below the blank, and 7F to 9F.
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

bool is_direction_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

std::string first_bytes_of_chars(std::string_view text, size_t max_bytes) {
  size_t end = 0;
  while (end < text.size()) {
    const size_t next = end + decode_utf8_at(text, end).second;
    // Stops before a character that would not fit whole: "aé" with a limit of 2 gives "a", since
    // "é" ends at byte 3.
    if (next > max_bytes) break;
    end = next;
  }
  return std::string(text.substr(0, end));
}

std::string sanitize_file_name(std::string_view name) {
  // Steps 1 and 2: unwanted characters become blanks, then every run of white
  // space is one blank between the pieces.
  std::string joined;
  bool pending_blank = false;
  for_each_char(name, [&](char32_t c, std::string_view bytes) {
    // Dropped without leaving a blank, unlike the refused characters below.
    if (is_direction_control(c)) return;
    if (is_refused_in_file_name(c) || is_unicode_space(c)) {
      pending_blank = !joined.empty();
      return;
    }
    if (pending_blank) joined += ' ';
    pending_blank = false;
    if (c == 0xFFFD && bytes != "\xEF\xBF\xBD") {
      joined += "\xEF\xBF\xBD";  // a byte that is not UTF-8 is shown as the replacement character
    } else {
      joined.append(bytes);
    }
  });
  std::string_view s = trim_dots_and_blanks(joined, true);
  // At most 120 characters (code points; the text is valid UTF-8 by now).
  size_t end = 0;
  for (size_t chars = 0; end < s.size() && chars < kMaxOutputNameChars; ++chars) {
    end += decode_utf8_at(s, end).second;
  }
  // The byte limit comes on top of the character limit, because one character can take up to four
  // bytes. `fitted` must stay alive as long as `s` points into it.
  const std::string fitted = first_bytes_of_chars(s.substr(0, end), kMaxStemBytes);
  // The cut may have left a dot or blank at the end, so the end is trimmed once more.
  s = trim_dots_and_blanks(fitted, false);
  if (s.empty() || is_reserved_device(s)) return "Converted";
  return std::string(s);
}

fs::path part_file_path(const fs::path& path) {
  const fs::path name = path.filename();
  std::string stem = name.stem().string();
  const std::string ext = name.extension().string();  // with its dot, or empty
  if (stem.empty()) stem = "export";
  fs::path out = path;
  // The marker goes before the extension, so "a.b.mp4" keeps ".mp4" at its end.
  out.replace_filename(stem + std::string(kPartMarker) + ext);
  return out;
}

fs::path part_path(const fs::path& path, bool folder_mode) {
  if (!folder_mode) return part_file_path(path);
  std::string name = path.filename().string();
  if (name.empty()) name = "frames";
  fs::path out = path;
  // A folder's name has no extension to preserve: in "shots.v2" the marker follows the whole name.
  out.replace_filename(name + std::string(kPartMarker));
  return out;
}

fs::path unique_output_path(const fs::path& folder, std::string_view name, std::string_view extension, bool folder_mode,
                            const BusyTest& busy, const std::vector<fs::path>& reserved) {
  const std::string base = sanitize_file_name(name);
  const std::string dot_ext = folder_mode ? std::string() : "." + std::string(extension);
  std::vector<std::string> reserved_lower;
  reserved_lower.reserve(reserved.size());
  for (const auto& r : reserved) reserved_lower.push_back(unicode_lower(path_text(r)));

  for (int n = 1; n <= 9999; ++n) {
    const fs::path candidate = folder / (n == 1 ? base + dot_ext : base + " " + std::to_string(n) + dot_ext);
    // A candidate is also passed over when its working name exists, since another export may be
    // writing there.
    if (occupied(candidate) || occupied(part_path(candidate, folder_mode))) continue;
    if (busy && busy(candidate)) continue;
    // Reserved names are compared in lower case, so a reserved "Clip.mp4" also rules out
    // "clip.mp4".
    const std::string lower = unicode_lower(path_text(candidate));
    bool is_reserved = false;
    for (const auto& r : reserved_lower) is_reserved = is_reserved || r == lower;
    if (!is_reserved) return candidate;
  }
  // A folder mode name carries no extension here either: a folder of frames
  // named like a picture would only mislead.
  return folder / (base + " " + uuid_v4_text() + dot_ext);
}

// The random token gives jobs with the same target separate working files. Six bytes become twelve
// hex digits, the form is_job_part_name looks for.
fs::path job_part_path(const fs::path& path, bool folder_mode) {
  char token[6];
  random_bytes(token, sizeof token);
  const std::string marker = std::string(kPartMarker) + "-" + hex_string(std::string_view(token, sizeof token));
  const fs::path name = path.filename();
  std::string stem = folder_mode ? name.string() : name.stem().string();
  const std::string ext = folder_mode ? std::string() : name.extension().string();
  if (stem.empty()) stem = folder_mode ? "frames" : "export";
  fs::path out = path;
  out.replace_filename(stem + marker + ext);
  return out;
}

bool is_job_part_name(std::string_view name) {
  // At least one character must precede the marker and at most one extension may follow the token,
  // so a name from part_path, which has no token, does not match.
  static const std::regex pattern(R"(^.+\.fennlow-part-[0-9a-f]{12}(\.[^./]+)?$)");
  return std::regex_match(name.begin(), name.end(), pattern);
}

namespace {

// rename without replacing: EEXIST when the target is there. File systems
// without the flag get a hard link and an unlink for files, which also fails
// when the target exists.
int rename_noreplace(const fs::path& from, const fs::path& to, bool folder_mode) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // These two errors mean that the flag or the call is not supported; others are real failures and
  // are returned as they are.
  if (err != EINVAL && err != ENOSYS) return err;
  if (folder_mode) {
    struct stat st;
    // Folders cannot be hard linked, so the target is looked up before a plain rename.
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

// Returns the path where the work really ended up, which can differ from `final_path` when
// `replace` is false.
Result<fs::path> move_into_place(const fs::path& working, const fs::path& final_path, bool folder_mode, bool replace) {
  if (replace) {
    std::error_code ec;
    fs::rename(working, final_path, ec);
    if (ec) return io_error_value(ec);
    return final_path;
  }
  const fs::path name = final_path.filename();
  const std::string stem = folder_mode ? name.string() : name.stem().string();
  const std::string ext = folder_mode ? std::string() : name.extension().string();
  for (int n = 1; n <= 9999; ++n) {
    fs::path candidate = final_path;
    if (n > 1) candidate.replace_filename(stem + " " + std::to_string(n) + ext);
    // Trying the move is itself the test for a free name, so a file that appeared since the name
    // was chosen is not overwritten: "clip.mp4" then becomes "clip 2.mp4".
    const int err = rename_noreplace(working, candidate, folder_mode);
    if (err == 0) return candidate;
    // Another number helps only against a taken name, and renaming onto a filled folder can report
    // ENOTEMPTY. Other errors would just repeat, so they end the loop.
    if (err != EEXIST && err != ENOTEMPTY) return io_error_from_errno(err);
  }
  fs::path candidate = final_path;
  candidate.replace_filename(stem + " " + uuid_v4_text() + ext);
  const int err = rename_noreplace(working, candidate, folder_mode);
  if (err != 0) return io_error_from_errno(err);
  return candidate;
}

namespace {

// The names exports count on: held by a run (no end), or promised until a
// time.
using Clock = std::chrono::steady_clock;
// Not recursive: counted_on and choose_output rely on their caller's lock and must not take it
// themselves.
std::mutex held_lock;
std::map<fs::path, std::optional<Clock::time_point>> held_names;

// Whether another export counts on `path`; "held_lock" is held.
bool counted_on(const fs::path& path) {
  const auto it = held_names.find(path);
  if (it == held_names.end()) return false;
  if (it->second && *it->second <= Clock::now()) {
    // Lapsed promises are removed when someone asks for their name; no timer is needed.
    held_names.erase(it);
    return false;
  }
  return true;
}

// The name chosen for `wanted`; "held_lock" is held.
fs::path choose_output(const fs::path& wanted, bool folder_mode, bool replace) {
  // `replace` permits a name that exists on disk, but not one that another export counts on. In
  // that case the search below looks for an unoccupied number even when replacing.
  if (!counted_on(wanted) && (replace || (!occupied(wanted) && !occupied(part_path(wanted, folder_mode))))) {
    return wanted;
  }
  const fs::path name = wanted.filename();
  const std::string stem = folder_mode ? name.string() : name.stem().string();
  const std::string ext = folder_mode ? std::string() : name.extension().string();
  for (int n = 2; n <= 9999; ++n) {
    fs::path candidate = wanted;
    candidate.replace_filename(stem + " " + std::to_string(n) + ext);
    if (!counted_on(candidate) && !occupied(candidate) && !occupied(part_path(candidate, folder_mode))) {
      return candidate;
    }
  }
  fs::path candidate = wanted;
  candidate.replace_filename(stem + " " + uuid_v4_text() + ext);
  return candidate;
}

}  // namespace

HeldOutput& HeldOutput::operator=(HeldOutput&& other) noexcept {
  if (this != &other) {
    // Takes over the old name and releases it at the end of this block, through the destructor,
    // which does the locking.
    HeldOutput gone(std::move(*this));
    path_ = std::move(other.path_);
    // The destructor ignores an empty path, so the source no longer releases the name that has
    // moved here.
    other.path_.clear();
  }
  return *this;
}

HeldOutput::~HeldOutput() {
  if (path_.empty()) return;
  std::lock_guard lock(held_lock);
  held_names.erase(path_);
}

// A promise on `wanted` is dropped before choosing; otherwise the run it was made for would find
// its own name taken and get "clip 2.mp4". A name held by a running export has no end time, so it
// stays and pushes the choice on to the next number.
HeldOutput hold_output_path(const fs::path& wanted, bool folder_mode, bool replace) {
  std::lock_guard lock(held_lock);
  // This run's own promise.
  if (const auto it = held_names.find(wanted); it != held_names.end() && it->second) held_names.erase(it);
  fs::path chosen = choose_output(wanted, folder_mode, replace);
  // Recorded under the same lock as the choice, so no other caller can pick the name in between.
  // Having no end, it stays until the HeldOutput is destroyed.
  held_names[chosen] = std::nullopt;
  return HeldOutput(std::move(chosen));
}

// Until the promise lapses, is dropped or is taken up by hold_output_path, asking again for the
// same name gives the next free number.
fs::path promise_output_path(const fs::path& wanted, bool replace) {
  std::lock_guard lock(held_lock);
  fs::path chosen = choose_output(wanted, false, replace);
  held_names[chosen] = Clock::now() + kPromisedOutputLife;
  return chosen;
}

void drop_promised_output(const fs::path& path) {
  std::lock_guard lock(held_lock);
  // A name without an end belongs to a running export and is left in place.
  if (const auto it = held_names.find(path); it != held_names.end() && it->second) held_names.erase(it);
}

}  // namespace fennlow
