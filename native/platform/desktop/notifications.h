#pragma once
// System notifications through the freedesktop notification service
// (libnotify). Where no service runs, nothing is shown and nothing fails.
#include <string>

namespace fennlow {

void desktop_notify(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace fennlow
