/*
 * Posts the notice through the host, testing focus before reading settings; a notice skipped on
 * purpose counts as success.
 */
#include "ipc/notifications.h"

namespace fennlow {

Status notify_finished(Host& host, const std::filesystem::path& data_dir, const FinishEvent& event) {
  if (host.main_window_focused()) return ok_status();
  if (!read_settings(data_dir)) return ok_status();
  const auto [title, body] = finish_notification_text(event);
  return host.notify(title, body);
}

}  // namespace fennlow
