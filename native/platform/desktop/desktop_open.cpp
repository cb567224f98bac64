#include "platform/desktop/desktop_open.h"

#include <gio/gio.h>

#include <memory>

namespace fennlow {

namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(void* p) const { g_free(p); }
};

std::unique_ptr<char, GFree> file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  std::unique_ptr<char, GFree> uri(g_file_get_uri(file));
  g_object_unref(file);
  return uri;
}

Status launch_default(const char* uri, const char* what) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &raw)) return ok_status();
  std::unique_ptr<GError, GErrorFree> err(raw);
  return AppError::of(ErrorKind::Platform, std::string("Fennlow couldn't open ") + what + ": " +
                                               (err ? err->message : "no program is set up for it") + ".");
}

}  // namespace

Status desktop_open_uri(const std::string& uri) { return launch_default(uri.c_str(), "that link"); }

Status desktop_open_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return AppError::not_found();
  return launch_default(file_uri(path).get(), "that file");
}

Status desktop_reveal_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return AppError::not_found();
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) {
    if (raw) g_error_free(raw);
    return desktop_open_path(path.parent_path());
  }
  auto uri = file_uri(path);
  const char* uris[] = {uri.get(), nullptr};
  // Asynchronous, so that a slow file manager never holds the caller; a
  // failure falls back to opening the folder.
  auto* folder = new std::filesystem::path(path.parent_path());
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::filesystem::path> folder(static_cast<std::filesystem::path*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (reply) {
          g_variant_unref(reply);
          return;
        }
        g_error_free(error);
        (void)desktop_open_path(*folder);
      },
      folder);
  g_object_unref(bus);
  return ok_status();
}

}  // namespace fennlow
