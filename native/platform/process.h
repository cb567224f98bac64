#pragma once
// Child processes: started with no inherited descriptors beyond standard
// input (the null device), output and error (a pipe or the null device),
// killed when this program dies, and never left as zombies.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace fennlow {

enum class ChildOutput { Null, Pipe };

struct SpawnOptions {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  ChildOutput out = ChildOutput::Pipe;
  ChildOutput err = ChildOutput::Pipe;
  bool below_normal = false;  // nice +10
  // The child's working folder; empty: this program's.
  std::filesystem::path working_dir;
  // Released once the child is reaped and its process object is gone (for
  // example the owner of its working folder, which then removes it).
  std::shared_ptr<const void> held;
};

// How a child ended: its exit code, or none when a signal ended it.
struct ChildExit {
  std::optional<int> code;
  bool success() const { return code == 0; }
};

// A started child, in a process group of its own. Dropping it before the child
// was reaped kills the group and reaps the child.
class ChildProcess {
 public:
  // A failure to start is the system error of the start (a missing program is not_found).
  static Result<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Descriptors of the pipes, -1 when not piped or closed.
  int out_fd() const { return out_; }
  int err_fd() const { return err_; }
  // Readable once the child has ended (a pidfd).
  int exit_fd() const { return pidfd_; }
  void close_out();
  void close_err();

  // Reaps the child when it has ended; answers whether it is reaped.
  bool try_reap();
  // Waits for the child to end and reaps it.
  ChildExit wait();
  // SIGKILL to the child's group, then waits for the child.
  ChildExit kill_and_wait();
  const std::optional<ChildExit>& exit() const { return exit_; }

 private:
  ChildProcess(pid_t pid, int pidfd, int out, int err, std::shared_ptr<const void> held)
      : pid_(pid), pidfd_(pidfd), out_(out), err_(err), held_(std::move(held)) {}
  void record(int status);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::optional<ChildExit> exit_;
  std::shared_ptr<const void> held_;
};

}  // namespace fennlow
