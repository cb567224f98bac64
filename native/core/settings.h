#pragma once
// The one native setting, whether finished jobs may raise a system
// notification, kept in "settings.json" in the application data folder; and
// the finish notifications that exports, optimised copies, stock downloads and
// the conversion queue raise when they end.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"

namespace fennlow {

// The notifications member of "settings.json"; true unless the file says false.
bool read_settings(const std::filesystem::path& data_dir);
// Rewrites "settings.json" whole with just the notifications member.
Status write_settings(const std::filesystem::path& data_dir, bool notifications);

struct FinishEvent {
  enum class Kind { ExportDone, ExportFailed, ProxyReady, DownloadFinished, ConversionsEnded };
  Kind kind;
  std::string name;       // the file's name, for an export, a copy or a download
  uint64_t finished = 0;  // conversions that finished since the previous notification
  uint64_t failed = 0;    // and those that failed

  static FinishEvent export_done(std::string name) { return {Kind::ExportDone, std::move(name)}; }
  static FinishEvent export_failed() { return {Kind::ExportFailed, {}}; }
  static FinishEvent proxy_ready(std::string name) { return {Kind::ProxyReady, std::move(name)}; }
  static FinishEvent download_finished(std::string name) { return {Kind::DownloadFinished, std::move(name)}; }
  static FinishEvent conversions_ended(uint64_t finished, uint64_t failed) {
    return {Kind::ConversionsEnded, {}, finished, failed};
  }
};

// The notification's title and body.
std::pair<std::string, std::string> finish_notification_text(const FinishEvent& event);

}  // namespace fennlow
