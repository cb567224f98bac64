/*
 * Hands links and files to GIO's default handlers, and asks the file manager over the session bus
 * to show a file. Paths are checked for existence and turned into file URIs first. Revealing a
 * file ends in opening its parent folder when there is no bus or the call fails.
 */
#include "platform/desktop/desktop_open.h"

#include <gio/gio.h>

#include "platform/desktop/glib_ptr.h"

namespace fennlow {

namespace {

GCharPtr file_uri(const std::filesystem::path& path) {
  const GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  return GCharPtr(g_file_get_uri(file.get()));
}

Status launch_default(const char* uri, const char* what) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return ok_status();
  const GErrorPtr err(raw);
  return AppError::of(ErrorKind::Platform, std::string("Fennlow couldn't open ") + what + ": " +
                                               (err ? err->message : "no program is set up for it") + ".");
}

}  // namespace

Status desktop_open_uri(const std::string& uri) { return launch_default(uri.c_str(), "that link"); }

Status desktop_open_path(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code given, exists does not throw; a path that can't be examined also reads as
  // not found.
  if (!std::filesystem::exists(path, ec)) return AppError::not_found();
  return launch_default(file_uri(path).get(), "that file");
}

Status desktop_reveal_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return AppError::not_found();
  GError* raw = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  const GErrorPtr bus_error(raw);
  if (!bus) return desktop_open_path(path.parent_path());
  auto uri = file_uri(path);
  const char* uris[] = {uri.get(), nullptr};
  // Asynchronous, so that a slow file manager never holds the caller; a
  // failure falls back to opening the folder.
  auto* folder = new std::filesystem::path(path.parent_path());
  // The arguments are packed into the variant before the call returns, so the local URI array may
  // go out of scope. The folder is on the heap because the callback runs later, from the main
  // context that was the thread's default here; that context must be running for the fallback to
  // happen. The wait ends after 5000 ms.
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes the folder back, so it is freed whether or not the fallback is used.
        std::unique_ptr<std::filesystem::path> folder(static_cast<std::filesystem::path*>(data));
        GError* error = nullptr;
        const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error));
        const GErrorPtr failure(error);
        if (reply) return;
        (void)desktop_open_path(*folder);
      },
      folder);
  // Success here means only that the request was queued; the outcome of the fallback is not
  // reported.
  return ok_status();
}

}  // namespace fennlow
