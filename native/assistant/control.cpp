/*
 * Checks assistant calls, passes them to the page and routes the answers back. control_dispatch
 * refuses bad calls at once; for export.start and media.import it also checks and grants the
 * paths. It then stores the call in state.waiting under a random id, arms a timer and hands the
 * call to state.deliver. The page's reply, the timer, a failed delivery and switching AI access
 * off compete for that entry, and whichever removes it runs its callback. state.lock guards the
 * table and is not held while callbacks run.
 */
#include "assistant/control.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <ctime>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/lower.h"
#include "base/random.h"
#include "base/text.h"
#include "core/file_kinds.h"
#include "core/output_naming.h"

namespace fennlow {

namespace fs = std::filesystem;

// One call waiting for its answer. The strand keeps the timer's handler and the cancel posted by
// stop_timer from running at the same time.
struct ControlState::Waiting {
  explicit Waiting(boost::asio::io_context& io) : timer(boost::asio::make_strand(io)) {}
  AnswerFn done;
  boost::asio::steady_timer timer;
};

namespace {

constexpr std::array<const char*, 11> kExportContainers = {"mp4", "mov", "mkv",  "webm", "gif", "m4a",
                                                           "wav", "mp3", "flac", "aiff", "mxf"};
constexpr size_t kMaxImportPaths = 500;
constexpr size_t kExportNameChars = 80;

template <size_t N>
bool one_of(const std::string& value, const std::array<const char*, N>& list) {
  for (const char* item : list) {
    if (value == item) return true;
  }
  return false;
}

// Accepts 1 to 63 ASCII letters, digits, dots and underscores: "export.start" passes, "export
// start" does not. The type test comes first because get_ref throws on a value that is not a
// string.
bool valid_method(const Json& method) {
  if (!method.is_string()) return false;
  const auto& text = method.get_ref<const std::string&>();
  if (text.empty() || text.size() > 63) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The extension after the file name's last dot, ASCII-lower-cased; empty when there is none.
std::string lower_extension(const std::string& path_text_value) {
  // Taking the file name first keeps dots in folder names out: "/a.b/clip" gives an empty result
  // and "/a.b/Clip.MP4" gives "mp4". A name that is only ".mp4" also gives "mp4", unlike
  // fs::path::extension.
  const std::string name = fs::path(path_text_value).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return ascii_lower(name.substr(dot + 1));
}

// Letters and digits of any script, by the C.UTF-8 character classes (no
// user locale is involved).
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // Created once, on the first character outside ASCII, and kept for the life of the process.
  // Where the system has no such locale, any character that is not a space counts as a letter.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return !is_unicode_space(c);
  return iswalnum_l(static_cast<wint_t>(c), utf8) != 0;
}

// Keeps letters, digits, spaces and hyphens and turns other characters into underscores, so "Trip:
// Day 1/2" becomes "Trip_ Day 1_2". Direction controls are dropped and do not count towards the 80
// characters.
std::string clean_export_name(const std::string& name) {
  std::string out;
  size_t count = 0;
  for_each_char(name, [&](char32_t c, std::string_view bytes) {
    if (count >= kExportNameChars || is_direction_control(c)) return;
    ++count;
    if (c == ' ' || c == '-' || (c != 0xFFFD && letter_or_digit(c))) {
      out.append(bytes);
    } else {
      out.push_back('_');
    }
  });
  // Room for the time that follows the name, within the file system's name length.
  out = first_bytes_of_chars(out, kMaxStemBytes - 12);
  // Trimming follows the cut, since the cut can leave a space at the end. A name of spaces only
  // comes back empty.
  const auto start = out.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return out.substr(start, out.find_last_not_of(' ') - start + 1);
}

// Whether the output would land in one of the program's own folders, the
// way the export itself tests it (their real paths, the output's real folder).
bool inside_own_folder(const fs::path& output, const ControlState& state) {
  auto target = canonicalize_parent(output);
  if (!target.ok()) return false;  // the write grant refuses it
  for (const fs::path& own : state.own_folders) {
    const auto canonical = canonicalize_clean(own);
    // An own folder that can't be resolved is compared by its path as given, so it still counts.
    if (path_is_under(target.value(), canonical.ok() ? canonical.value() : own)) return true;
  }
  return false;
}

// Fills in or checks "output"; an answer text on refusal.
std::optional<std::string> prepare_export(Json& params, ControlState& state) {
  // Works on the caller's params in place. On success "output" is always a string, which
  // control_dispatch relies on when it reads the promised path back.
  if (params.is_null()) params = Json::object();
  if (!params.is_object()) return "Give the export's settings as an object.";
  // The file type written: the settings' own over the call's. Checked whether or not an
  // output is given; when neither names one, the preset's decides, and the page puts its
  // extension on the name made here.
  std::string container;
  const auto settings = params.find("settings");
  // The settings come last, so their value wins: "mov" on the call and "mp4" in the settings gives
  // "mp4". Both are checked, so a bad value on the call is refused even when the settings hold a
  // good one.
  for (const Json* holder : {&params, settings != params.end() && settings->is_object() ? &*settings : nullptr}) {
    if (holder == nullptr) continue;
    auto it = holder->find("container");
    if (it == holder->end() || it->is_null()) continue;
    if (!it->is_string()) return "Choose a container such as mp4, mov or gif.";
    container = ascii_lower(it->get<std::string>());
    if (!one_of(container, kExportContainers)) return "Choose a container such as mp4, mov or gif.";
  }

  fs::path output;
  bool replaces = false;
  if (auto it = params.find("output"); it != params.end() && it->is_string()) {
    const std::string text = it->get<std::string>();
    if (text.empty())
      return "output is empty: give the file's full path, or leave output out to save in the Exports folder.";
    auto checked = check_path_arg(text);
    if (!checked.ok()) return isolate_name(text) + " is not a full path.";
    if (!one_of(lower_extension(text), kExportContainers)) return "Export to a video, GIF or sound file name.";
    std::error_code ec;
    const bool overwrite =
        params.contains("overwrite") && params["overwrite"].is_boolean() && params["overwrite"].get<bool>();
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    const bool taken = fs::symlink_status(checked.value(), ec).type() != fs::file_type::not_found && !ec;
    if (taken && !overwrite) {
      return isolate_name(text) + " already exists. Choose another name, or say to replace it.";
    }
    replaces = taken;
    output = checked.value();
  } else {
    // Also reached when "output" is present but not a string; the value is then overwritten below.
    // The name "Trip" with container "mp4" at time 1700000000 gives "Trip 1700000000.mp4" in
    // Exports.
    std::string name = "Fennlow export";
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    const fs::path folder = state.projects_dir / "Exports";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return ec.message();
    const std::time_t now = std::time(nullptr);
    output = folder / (clean_export_name(name) + " " + std::to_string(now > 0 ? now : 0) +
                       (container.empty() ? "" : "." + container));
  }
  // Tested before the grant, so a path in an own folder never receives write access here.
  if (state.scope == nullptr || inside_own_folder(output, state)) return "Fennlow can't write there.";
  auto allowed = state.scope->allow_write_path(output);
  if (!allowed.ok()) return "Fennlow can't write there.";
  // The name is promised now, so that the answer names the file this export
  // will write: another export towards the same name gets the next one.
  const fs::path promised = promise_output_path(allowed.value(), replaces);
  // A different promised name needs a write grant of its own. The replacement is then not
  // recorded, since the export no longer goes to the existing file.
  if (promised != allowed.value()) {
    if (!state.scope->allow_write_path(promised).ok()) return "Fennlow can't write there.";
  } else if (replaces && state.agree_replacement) {
    // Without this the finished export would take the next free name beside the file.
    state.agree_replacement(allowed.value());
  }
  params["output"] = path_text(promised);
  return std::nullopt;
}

// Checks and grants the paths one by one; the first refusal ends the loop and becomes the answer.
std::optional<std::string> check_import(const Json& params, ControlState& state, CallOrigin origin) {
  const Json* paths = nullptr;
  if (params.is_object()) {
    if (auto it = params.find("paths"); it != params.end()) paths = &*it;
  }
  if (paths == nullptr || !paths->is_array() || paths->empty() || paths->size() > kMaxImportPaths) {
    return "Give between 1 and 500 file paths.";
  }
  for (const Json& entry : *paths) {
    if (!entry.is_string()) return "Every path must be text.";
    const std::string text = entry.get<std::string>();
    if (text.empty()) return "A path is empty: give each file's full path.";
    auto checked = check_path_arg(text);
    if (!checked.ok()) return isolate_name(text) + " is not a full path.";
    const FileType* type = file_type(lower_extension(text));
    if (type == nullptr || !(type->lists & kAssistantImportList)) {
      return isolate_name(text) + " is not a video, sound, picture, subtitle or LUT file.";
    }
    const std::string not_found = "Fennlow can't find " + isolate_name(text) + ".";
    if (origin == CallOrigin::Remote) {
      // Relayed callers reach only the user's media: decided before anything is granted.
      auto canonical = canonicalize_clean(checked.value());
      if (!canonical.ok()) return not_found;
      // With no callback set, every relayed import is refused.
      if (!state.remote_import_allowed || !state.remote_import_allowed(canonical.value())) {
        return isolate_name(text) + " is not in your library or media folders.";
      }
    }
    if (state.scope == nullptr || !state.scope->allow_read_path(checked.value()).ok()) return not_found;
  }
  return std::nullopt;
}

// Takes a waiting call out of the table; the one that takes it answers it.
std::shared_ptr<ControlState::Waiting> take_waiting(ControlState& state, const std::string& id) {
  // Lookup and removal happen under one lock, so when a reply and a time-out race for the same id,
  // one gets the entry and the other gets null.
  std::lock_guard lock(state.lock);
  auto it = state.waiting.find(id);
  if (it == state.waiting.end()) return nullptr;
  auto waiting = std::move(it->second);
  state.waiting.erase(it);
  return waiting;
}

// Posts the cancel to the timer's strand instead of calling it from the current thread; the
// captured pointer keeps the entry alive until then. A cancel that comes too late does no harm,
// because the timer's handler finds no entry to take.
void stop_timer(const std::shared_ptr<ControlState::Waiting>& waiting) {
  boost::asio::post(waiting->timer.get_executor(), [waiting] { waiting->timer.cancel(); });
}

}  // namespace

Json control_error(const std::string& text) { return Json{{"error", text}, {"ok", false}}; }

void control_dispatch(const Json& request, ControlState& state, CallOrigin origin, AnswerFn done) {
  if (!state.enabled.load()) return done(control_error(kAiAccessOff));
  if (!request.is_object() || !request.contains("method") || !valid_method(request["method"])) {
    return done(control_error(kNoMethod));
  }
  const std::string method = request["method"].get<std::string>();
  Json params = request.contains("params") ? request["params"] : Json(nullptr);
  // Removed before prepare_export runs, so a relayed export is always saved in the Exports folder
  // under a generated name and can't ask to replace a file.
  if (origin == CallOrigin::Remote && method == "export.start" && params.is_object()) {
    params.erase("output");
    params.erase("overwrite");
  }
  if (method == "export.start") {
    if (auto refusal = prepare_export(params, state)) return done(control_error(*refusal));
    // An export the page refuses (or never hears of) leaves its name free again.
    done = [done = std::move(done), promised = fs::path(params["output"].get<std::string>())](Json answer) {
      // The refusals further down, the time-out and the switch-off all answer through this wrapper
      // with "ok" false, so each of them releases the name too.
      if (!answer.is_object() || answer.value("ok", false) != true) drop_promised_output(promised);
      done(std::move(answer));
    };
  } else if (method == "media.import") {
    if (auto refusal = check_import(params, state, origin)) return done(control_error(*refusal));
  }

  const std::string id = uuid_v4_hex();
  auto waiting = std::make_shared<ControlState::Waiting>(state.io);
  waiting->done = std::move(done);
  bool full = false;
  {
    // The size test and the insert share one lock, so calls arriving together can't exceed the
    // limit: with 16 waiting, the next is refused. The entry must be in the table before delivery,
    // because the page may reply before deliver returns.
    std::lock_guard lock(state.lock);
    full = state.waiting.size() >= kMaxWaitingCalls;
    if (!full) state.waiting[id] = waiting;
  }
  if (full) return waiting->done(control_error(kTooManyWaiting));
  // The timer does not keep the state alive. The state must be owned by a shared_ptr, or this
  // pointer is empty and the time-out answers nobody.
  std::weak_ptr<ControlState> weak = state.weak_from_this();
  waiting->timer.expires_after(state.call_timeout);
  waiting->timer.async_wait([weak, id](const boost::system::error_code& ec) {
    // A cancelled timer arrives here with an error; whoever cancelled it has taken the call and
    // answers it.
    if (ec) return;
    auto owner = weak.lock();
    if (!owner) return;
    if (auto timed_out = take_waiting(*owner, id)) timed_out->done(control_error(kNoAnswerInTime));
  });

  const Json payload{{"id", id}, {"method", method}, {"params", std::move(params)}};
  const bool delivered = state.deliver && state.deliver(payload);
  if (!delivered) {
    // Null when the call was already answered another way, for example by a switch-off during
    // delivery.
    if (auto undelivered = take_waiting(state, id)) {
      stop_timer(undelivered);
      undelivered->done(control_error(kWindowNotReady));
    }
  }
}

void control_reply(ControlState& state, const std::string& id, Json answer) {
  auto waiting = take_waiting(state, id);
  if (!waiting) return;
  stop_timer(waiting);
  waiting->done(std::move(answer));
}

void control_set_enabled(ControlState& state, bool on) {
  state.enabled.store(on);
  if (!on) {
    // The entries are moved out under the lock and answered after it is released, since a callback
    // that came back to this state would deadlock on the mutex. Clearing the table makes later
    // replies for these ids find nothing.
    std::vector<std::shared_ptr<ControlState::Waiting>> drained;
    {
      std::lock_guard lock(state.lock);
      for (auto& [id, waiting] : state.waiting) drained.push_back(std::move(waiting));
      state.waiting.clear();
    }
    for (auto& waiting : drained) {
      stop_timer(waiting);
      waiting->done(control_error(kTurnedOff));
    }
  }
  // Runs for both on and off, after the new value is stored, so the woken loop reads the current
  // setting.
  if (state.wake_relay) state.wake_relay();
}

size_t control_waiting_calls(ControlState& state) {
  std::lock_guard lock(state.lock);
  return state.waiting.size();
}

}  // namespace fennlow
