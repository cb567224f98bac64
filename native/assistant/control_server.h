#pragma once
// The control API: a loopback HTTP server through which assistant programs on
// this computer call the editor ("GET /v1/status", "POST /v1/call"), found
// through "control.json" in the data folder (port, a per-run token, our pid).
// Every request needs the token and no Origin header, and is refused before
// its body is read when either is wrong.
#include <cstdint>
#include <filesystem>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "assistant/control.h"
#include "net/http_server.h"

namespace fennlow {

inline constexpr const char* kControlVersion = "1.4.0";
inline constexpr uint64_t kControlBodyLimit = 2 * 1024 * 1024;
// Room for a burst of 200 callers at once: at the cap the oldest connection still
// waiting for its head is dropped, and with a small cap those are callers whose
// head has arrived but not yet been read.
inline constexpr size_t kControlConnections = 256;

class ControlServer {
 public:
  // Binds 127.0.0.1, makes the run's token and writes control.json; none
  // when any of it fails (the rest of the program works without it).
  static std::unique_ptr<ControlServer> start(boost::asio::io_context& io, std::shared_ptr<ControlState> state,
                                              const std::filesystem::path& data_dir, net::ServerLimits limits = {});
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  uint16_t port() const { return server_->port(); }
  net::HttpServer& http() { return *server_; }
  // Removes control.json while it still names this process (a newer run's file stays).
  void remove_file() const;

 private:
  ControlServer(std::shared_ptr<ControlState> state, std::filesystem::path file)
      : state_(std::move(state)), file_(std::move(file)) {}

  std::shared_ptr<ControlState> state_;
  std::filesystem::path file_;
  std::unique_ptr<net::HttpServer> server_;
};

// The token of a run: two random version-4 UUIDs as 64 hexadecimal digits.
std::string make_control_token();

}  // namespace fennlow
