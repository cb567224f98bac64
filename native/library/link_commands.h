#pragma once
// The page's fetches from the web: `http_get_json`, `stock_download`,
// `stock_preview` and `link_download`.
#include "ipc/dispatcher.h"

namespace fennlow {

void register_link_commands(Dispatcher& dispatcher);

}  // namespace fennlow
