/*
 * Starts the file server, then adds the media route whose base URL callers receive.
 */
#include "media/media_server.h"

namespace fennlow {

Result<MediaServer> media_server_start(MediaPathCheck check, MediaServerLimits limits) {
  auto started = net::FileServer::start(limits);
  if (!started.ok()) return started.error();
  MediaServer media;
  media.server = std::move(started).value();
  // `started` was moved from above, so only `media.server` can be used here.
  media.base = media.server->add_route(std::move(check));
  return media;
}

}  // namespace fennlow
