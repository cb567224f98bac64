#include "platform/desktop/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace fennlow {

void desktop_notify(const std::string& app_name, const std::string& title, const std::string& body) {
  // libnotify keeps global state; one notification at a time.
  static std::mutex m;
  std::lock_guard lock(m);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
  // Notification servers read the body as markup: a file name such as
  // "<b>.mp4" must show as typed.
  gchar* escaped = g_markup_escape_text(body.c_str(), -1);
  NotifyNotification* n = notify_notification_new(title.c_str(), escaped, "com.tolvdevelopers.fennlow");
  g_free(escaped);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error) && error) g_error_free(error);
  g_object_unref(n);
}

}  // namespace fennlow
