/*
 * Keeps one boolean in a small JSON file and words the notifications for finished jobs. The two
 * halves share no state: the reader goes to disk on each call, and the wording depends only on the
 * event passed in.
 */
#include "core/settings.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "core/atomic_write.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

fs::path settings_path(const fs::path& data_dir) { return data_dir / "settings.json"; }

std::string count_phrase(uint64_t n) { return n == 1 ? "1 file" : std::to_string(n) + " files"; }

}  // namespace

bool read_settings(const fs::path& data_dir) {
  std::ifstream in(settings_path(data_dir), std::ios::binary);
  // A file that is missing or cannot be opened counts as allowed, so none has to exist beforehand.
  if (!in) return true;
  std::ostringstream text;
  text << in.rdbuf();
  // Lenient: anything but an object with one boolean member reads as allowed.
  const auto value = parse_json_strict(text.str());
  if (!value || !value->is_object()) return true;
  const auto it = value->find("notifications");
  if (it == value->end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

Status write_settings(const fs::path& data_dir, bool notifications) {
  // Only "true" or "false" is ever inserted, so the text needs no JSON escaping.
  const std::string text = std::string("{\n  \"notifications\": ") + (notifications ? "true" : "false") + "\n}";
  return write_file_atomic(settings_path(data_dir), text);
}

std::pair<std::string, std::string> finish_notification_text(const FinishEvent& e) {
  // Shortened before it is isolated, so the cut at 80 code points cannot remove anything
  // isolate_name adds.
  const std::string name = isolate_name(first_code_points(e.name, 80));
  switch (e.kind) {
    case FinishEvent::Kind::ExportDone: return {"Export finished", name + " is ready."};
    case FinishEvent::Kind::ExportFailed: return {"Export didn't finish", "Open Fennlow to see why."};
    case FinishEvent::Kind::ProxyReady: return {"Optimised copy ready", name + " now plays smoothly."};
    case FinishEvent::Kind::DownloadFinished: return {"Download finished", name + " is ready to use."};
    case FinishEvent::Kind::ConversionsEnded: break;
  }
  if (e.failed == 0) {
    if (e.finished == 1) return {"Conversion finished", "Your file is ready."};
    return {"Conversions finished", count_phrase(e.finished) + " are ready."};
  }
  if (e.finished == 0) {
    return {"Conversion didn't finish", count_phrase(e.failed) + " didn't finish. Open Fennlow to see why."};
  }
  // Both counts are above zero here: 3 finished and 1 failed give "3 files ready, 1 didn't
  // finish."
  return {"Conversions finished", count_phrase(e.finished) + " ready, " + std::to_string(e.failed) + " didn't finish."};
}

}  // namespace fennlow
