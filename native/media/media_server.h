#pragma once
// The loopback media server: the page's video elements, MP4 reader and sound
// and picture loaders read local files from it with single byte ranges.
//
//   http://127.0.0.1:PORT/TOKEN/<base64url of the UTF-8 path, no padding>
//
// It is a route of the program's one loopback file server (net/file_server.h):
// every file passes the same read check as the commands' paths. The same
// server carries the shell's file URLs under a token of their own.
#include <memory>
#include <string>

#include "base/result.h"
#include "net/file_server.h"

namespace fennlow {

// Admits a path text from a URL and answers the path to open; any error
// answers 404 without saying why.
using MediaPathCheck = net::FilePathCheck;
using MediaServerLimits = net::FileServerLimits;

struct MediaServer {
  std::shared_ptr<net::FileServer> server;
  std::string base;  // "http://127.0.0.1:PORT/TOKEN/"
};

// Starts the file server on 127.0.0.1 on a port the system chooses, with the
// media route and a new token. A bind failure is an I/O error. The server
// serves until it is stopped or the last reference to it goes.
Result<MediaServer> media_server_start(MediaPathCheck check, MediaServerLimits limits = {});

}  // namespace fennlow
