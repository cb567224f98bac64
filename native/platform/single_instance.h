#pragma once
// One running instance per user: the first launch listens on a Unix socket
// named by the application identifier; a later launch hands its arguments and
// working folder over that socket and exits. Only connections from the same
// user are admitted (checked with SO_PEERCRED on both ends).
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace fennlow {

struct LaunchRequest {
  std::vector<std::string> args;  // the second launch's arguments, its program path first
  std::string cwd;
};

// $XDG_RUNTIME_DIR/<identifier>.sock; without XDG_RUNTIME_DIR a private folder
// under /tmp made for this user. The folder is created 0700 and must be ours.
Result<std::filesystem::path> single_instance_socket_path(const std::string& identifier);

class SingleInstance {
 public:
  using Handler = std::function<void(LaunchRequest)>;
  ~SingleInstance();

  enum class Outcome { Primary, HandedOver };
  // Becomes the running instance (listening, each request given to `handler`
  // on the listening thread) or hands `request` to the one already running.
  // Fails when neither works (a peer that refuses or does not answer).
  static Result<Outcome> acquire(const std::filesystem::path& socket_path, const LaunchRequest& request,
                                 Handler handler, std::unique_ptr<SingleInstance>& out);

  // Stops listening and removes the socket, so that a new process can take over.
  void release();

 private:
  SingleInstance(int fd, std::filesystem::path path, Handler handler);
  void serve();

  int fd_;
  std::filesystem::path path_;
  Handler handler_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A request on the wire: the number of texts, then each text (the working
// folder, then the arguments) as its length and its bytes, every number 32-bit
// little-endian. Paths are bytes here, so no text encoding is imposed.
std::string encode_launch_request(const LaunchRequest& request);
std::optional<LaunchRequest> decode_launch_request(std::string_view text);

}  // namespace fennlow
