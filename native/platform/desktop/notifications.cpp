#include "platform/desktop/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

#include "platform/desktop/glib_ptr.h"

namespace fennlow {

void desktop_notify(const std::string& app_name, const std::string& title, const std::string& body) {
  // libnotify keeps global state; one notification at a time.
  static std::mutex m;
  std::lock_guard lock(m);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
  // Notification servers read the body as markup: a file name such as
  // "<b>.mp4" must show as typed.
  const GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
  const GObjectPtr<NotifyNotification> n(
      notify_notification_new(title.c_str(), escaped.get(), "com.tolvdevelopers.fennlow"));
  GError* error = nullptr;
  (void)notify_notification_show(n.get(), &error);
  const GErrorPtr failure(error);
}

}  // namespace fennlow
