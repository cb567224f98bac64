#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace fennlow {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

constexpr int kOutPipeBytes = 1024 * 1024;

// Moves a descriptor above 0, 1 and 2, so that placing the child's standard
// descriptors never overwrites one that is still to be placed.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Descriptors that close themselves when this scope ends, unless released.
struct FdSet {
  int fds[8];
  int n = 0;
  int add(int fd) { return fds[n++] = above_stdio(fd); }
  ~FdSet() {
    for (int i = 0; i < n; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
    }
  }
  int release(int fd) {
    for (int i = 0; i < n; ++i) {
      if (fds[i] == fd) fds[i] = -1;
    }
    return fd;
  }
};

// In the child between fork and exec: system calls only, no allocation.
[[noreturn]] void child_after_fork(pid_t parent, const char* program, char* const* argv, int in, int out, int err,
                                   int report, bool below_normal, int max_fd) {
  // Its own group, so that a kill reaches anything it starts.
  ::setpgid(0, 0);
  // Dies with the thread that started it; the parent may already be gone.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  if (below_normal && ::nice(10) == -1) {
    // The child still runs, only at the usual priority.
  }
  const int sources[3] = {in, out, err};
  for (int target = 0; target < 3; ++target) {
    if (::dup2(sources[target], target) < 0) {
      const int e = errno;
      (void)!::write(report, &e, sizeof e);
      ::_exit(127);
    }
  }
  // Every other descriptor closes at exec; the report pipe stays usable until then.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // Signal dispositions and the mask of this program are not the child's.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environ);
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  // Everything the child needs is prepared before the fork.
  const std::string program = options.program.string();
  std::vector<std::string> strings;
  strings.reserve(options.args.size() + 1);
  strings.push_back(program);
  for (const auto& a : options.args) strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  FdSet fds;
  const int null_in = fds.add(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int null_out = fds.add(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (null_in < 0 || null_out < 0) return io_error_from_errno(errno);
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
  if (options.out == ChildOutput::Pipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return io_error_from_errno(errno);
    out_pipe[0] = fds.add(out_pipe[0]);
    out_pipe[1] = fds.add(out_pipe[1]);
    // A large pipe lets the child write on while this side waits for the processor.
    ::fcntl(out_pipe[1], F_SETPIPE_SZ, kOutPipeBytes);
  }
  if (options.err == ChildOutput::Pipe) {
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return io_error_from_errno(errno);
    err_pipe[0] = fds.add(err_pipe[0]);
    err_pipe[1] = fds.add(err_pipe[1]);
  }
  if (::pipe2(report, O_CLOEXEC) != 0) return io_error_from_errno(errno);
  report[0] = fds.add(report[0]);
  report[1] = fds.add(report[1]);
  struct rlimit lim {};
  int max_fd = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < static_cast<rlim_t>(max_fd)) {
    max_fd = static_cast<int>(lim.rlim_cur);
  }
  const int child_out = options.out == ChildOutput::Pipe ? out_pipe[1] : null_out;
  const int child_err = options.err == ChildOutput::Pipe ? err_pipe[1] : null_out;

  // No signal handler of ours may run in the child before it execs.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    child_after_fork(parent, program.c_str(), argv.data(), null_in, child_out, child_err, report[1],
                     options.below_normal, max_fd);
  }
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return io_error_from_errno(fork_errno);
  ::setpgid(pid, pid);  // also done by the child; whichever comes first

  ::close(fds.release(report[1]));
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  const int pidfd = n == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  const int pidfd_errno = errno;
  ChildProcess child(pid, pidfd, options.out == ChildOutput::Pipe ? fds.release(out_pipe[0]) : -1,
                     options.err == ChildOutput::Pipe ? fds.release(err_pipe[0]) : -1);
  if (n != 0) {
    child.wait();
    return io_error_from_errno(n > 0 ? exec_errno : errno);
  }
  if (pidfd < 0) {
    child.kill_and_wait();
    return io_error_from_errno(pidfd_errno);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), out_(other.out_), err_(other.err_), exit_(other.exit_) {
  other.pid_ = -1;
  other.pidfd_ = other.out_ = other.err_ = -1;
}

ChildProcess::~ChildProcess() {
  close_out();
  close_err();
  if (pid_ > 0 && !exit_) kill_and_wait();
  close_fd(pidfd_);
}

void ChildProcess::close_out() { close_fd(out_); }
void ChildProcess::close_err() { close_fd(err_); }

void ChildProcess::record(int status) {
  exit_ = ChildExit{WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt};
}

bool ChildProcess::try_reap() {
  if (exit_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) record(status);
  return exit_.has_value();
}

ChildExit ChildProcess::wait() {
  if (exit_) return *exit_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) {
    record(status);
  } else {
    exit_ = ChildExit{};  // not ours to wait for any more
  }
  return *exit_;
}

ChildExit ChildProcess::kill_and_wait() {
  if (exit_) return *exit_;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  return wait();
}

}  // namespace fennlow
