#pragma once
// The loopback file server: the page's media elements, MP4 reader and sound,
// picture and font loaders read local files from it with single byte ranges.
//
//   http://127.0.0.1:PORT/TOKEN/<base64url of the UTF-8 path, no padding>
//
// Each route has its own token (64 hexadecimal digits, new on every run,
// compared in constant time) and its own read check; a wrong token, a refused
// or missing file all answer 404 without saying why. GET and HEAD are served
// (OPTIONS answers a CORS preflight), one request per connection, bodies sent
// from the file with sendfile so that a range deep in a huge file costs what
// one at its start does.
//
// Each of a few threads accepts on its own listening socket of the same port
// and serves its connections start to end, so no connection wakes another
// thread. A connection that has not sent its whole head within a short limit
// is closed; at the connection cap a thread makes room by closing its oldest
// connection still waiting for its head, so a flood of idle connections
// cannot lock the page out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow::net {

// Admits a path text from a URL and answers the path to open.
using FilePathCheck = std::function<Result<std::filesystem::path>(std::string_view)>;

struct FileServerLimits {
  // Open connections at most; over it the oldest without a complete head
  // goes, or the new one when every connection has sent its head.
  size_t max_connections = 256;
  // A client that sends no complete request head within this time is dropped.
  std::chrono::milliseconds head_timeout{5'000};
  // A client that takes no bytes of its answer for this long is dropped.
  std::chrono::milliseconds stall_timeout{60'000};
  // Serving threads; 0 chooses by the number of cores.
  size_t threads = 0;
};

class FileServer {
 public:
  // Binds 127.0.0.1 on a port the system chooses and starts serving; a bind
  // failure is an I/O error.
  static Result<std::shared_ptr<FileServer>> start(FileServerLimits limits = {});
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // A new route with its own token; answers its base URL, ending in "/"
  // ("http://127.0.0.1:PORT/TOKEN/"). At most 8 routes.
  std::string add_route(FilePathCheck check);
  uint16_t port() const;
  size_t open_connections() const;
  // Closes the listeners and every connection and waits for the threads: no
  // read check runs once it returns. Never called from a check.
  void stop();

  struct State;

 private:
  explicit FileServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace fennlow::net
