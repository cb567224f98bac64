/*
 * Starts the headless program with an environment built from the given map plus defaults, then
 * blocks until the child prints its first line or closes its output. The port and token parsed
 * from that line feed the authorised HTTP requests that follow. If the pipe, the spawn or the
 * parsing fails, the port stays 0, so check ready() before sending anything. Stopping reaps the
 * child and clears the pid, which makes the destructor's own stop harmless afterwards.
 */
#pragma once
// The real fennlow-headless program as a child process with a home of its own,
// for tests that need a process to kill or an environment read at start.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "tests/test_support.h"

extern char** environ;

namespace fennlow::test {

class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& home, std::map<std::string, std::string> env = {}) {
    // emplace leaves an existing key alone, so a value passed in by the test wins over these
    // defaults.
    env.emplace("HOME", home.string());
    env.emplace("XDG_DATA_HOME", (home / "data").string());
    env.emplace("XDG_CACHE_HOME", (home / "cache").string());
    env.emplace("XDG_CONFIG_HOME", (home / "config").string());
    env.emplace("XDG_RUNTIME_DIR", (home / "run").string());
    env.emplace("PATH", "/usr/bin:/bin");
    std::vector<std::string> entries;
    for (const auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers reach into the strings of `entries`, which must therefore be complete by now
    // and outlive the spawn.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = (bin_dir() / "fennlow-headless").string();
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    // The parent's write end has to close before the read below, or a child that dies without a
    // line would leave it waiting for ever.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The ready line: {"url":"http://127.0.0.1:PORT","token":"..."}
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (auto ready = parse_json(line); ready && ready->is_object()) {
      const std::string url = ready->value("url", "");
      port_ = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
      token_ = ready->value("token", "");
    }
  }
  ~HostProcess() { stop(SIGTERM); }

  bool ready() const { return pid_ > 0 && port_ != 0; }
  pid_t pid() const { return pid_; }
  uint16_t port() const { return port_; }

  HttpReply call(const std::string& command, const std::string& body,
                 std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}}) const {
    // An Authorization header given by the caller is kept, so a test can send a wrong token.
    headers.emplace("Authorization", "Bearer " + token_);
    return http_request(port_, "POST", "/ipc/" + command, headers, body);
  }

  // Any token-protected path of the program (the /test/ controls).
  HttpReply post(const std::string& target, const std::string& body) const {
    return http_request(port_, "POST", target,
                        {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}}, body);
  }
  const std::string& token() const { return token_; }

  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A reaped pid may be reused by the system, so it must not be signalled again.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string token_;
};

}  // namespace fennlow::test
