#include "platform/process.h"
#include "platform/processor_wait.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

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
  int fds[6];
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

// What the child needs, all prepared before it starts.
struct ChildSetup {
  pid_t parent;
  const char* program;
  const char* working_dir;  // null: this program's
  char* const* argv;
  char* const* envp;
  int sources[3];  // standard input, output and error
  bool below_normal;
  int max_fd;
  int error;  // written by the child when it cannot start the program
};

// The kernel's own record of a signal action.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  uint64_t mask;
};

// The child's code runs while it shares this program's memory (as
// posix_spawn's child does): raw system calls only, nothing that allocates,
// locks or is watched by the sanitizers.
#define FENNLOW_CHILD_CODE [[gnu::no_sanitize_address, gnu::no_sanitize_undefined]]

FENNLOW_CHILD_CODE [[noreturn]] void child_fail(ChildSetup* setup) {
  setup->error = errno;
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

FENNLOW_CHILD_CODE int child_main(void* arg) {
  auto* setup = static_cast<ChildSetup*>(arg);
  // Its own group, so that a kill reaches anything it starts.
  ::syscall(SYS_setpgid, 0, 0);
  // Dies with the thread that started it; the parent may already be gone.
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::syscall(SYS_getppid) != setup->parent) {
    errno = ESRCH;
    child_fail(setup);
  }
  if (setup->below_normal) {
    // The kernel answers 20 - nice.
    const long nice = 20 - ::syscall(SYS_getpriority, PRIO_PROCESS, 0);
    ::syscall(SYS_setpriority, PRIO_PROCESS, 0, nice + 10 > 19 ? 19 : nice + 10);
  }
  if (setup->working_dir != nullptr && ::syscall(SYS_chdir, setup->working_dir) != 0) child_fail(setup);
  for (int target = 0; target < 3; ++target) {
    if (::syscall(SYS_dup3, setup->sources[target], target, 0) < 0) child_fail(setup);
  }
  // Every other descriptor closes at exec.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < setup->max_fd; ++fd) ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
  }
  // This program's signal actions and mask are not the child's.
  const KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  }
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  ::syscall(SYS_execve, setup->program, setup->argv, setup->envp);
  child_fail(setup);
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  // Everything the child needs is prepared before it starts.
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
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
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
  struct rlimit lim {};
  int max_fd = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < static_cast<rlim_t>(max_fd)) {
    max_fd = static_cast<int>(lim.rlim_cur);
  }
  const std::string working_dir = options.working_dir.string();
  ChildSetup setup{::getpid(),
                   program.c_str(),
                   working_dir.empty() ? nullptr : working_dir.c_str(),
                   argv.data(),
                   environ,
                   {null_in, options.out == ChildOutput::Pipe ? out_pipe[1] : null_out,
                    options.err == ChildOutput::Pipe ? err_pipe[1] : null_out},
                   options.below_normal,
                   max_fd,
                   0};
  constexpr size_t kStackBytes = 64 * 1024;
  void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return io_error_from_errno(errno);

  // Like posix_spawn: the child borrows this program's memory instead of a
  // copy of it, and this thread waits until the child has started the program
  // or failed to. No signal handler of ours may run in the child meanwhile.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid =
      ::clone(child_main, static_cast<char*>(stack) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStackBytes);
  if (pid < 0) return io_error_from_errno(clone_errno);

  const int pidfd = setup.error == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  const int pidfd_errno = errno;
  ChildProcess child(pid, pidfd, options.out == ChildOutput::Pipe ? fds.release(out_pipe[0]) : -1,
                     options.err == ChildOutput::Pipe ? fds.release(err_pipe[0]) : -1, options.held);
  if (setup.error != 0) {
    child.wait();
    return io_error_from_errno(setup.error);
  }
  if (pidfd < 0) {
    child.kill_and_wait();
    return io_error_from_errno(pidfd_errno);
  }
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      pidfd_(other.pidfd_),
      out_(other.out_),
      err_(other.err_),
      exit_(other.exit_),
      held_(std::move(other.held_)) {
  other.pid_ = -1;
  other.pidfd_ = other.out_ = other.err_ = -1;
}

ChildProcess::~ChildProcess() {
  close_out();
  close_err();
  if (pid_ > 0 && !exit_) kill_and_wait();
  close_fd(pidfd_);
  held_.reset();  // only now that the child is gone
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

namespace {

// Each thread's "schedstat", summed: time on a processor, time waiting for one
// while ready to run (nanoseconds).
struct ProcessorUse {
  unsigned long long ran = 0, waited = 0;
};
std::optional<ProcessorUse> processor_use(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  std::filesystem::directory_iterator it(tasks, ec);
  if (ec) return std::nullopt;
  bool read_any = false;
  ProcessorUse use;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    FILE* f = std::fopen((it->path() / "schedstat").c_str(), "re");
    if (f == nullptr) continue;
    unsigned long long ran = 0, waiting = 0;
    if (std::fscanf(f, "%llu %llu", &ran, &waiting) == 2) {
      use.ran += ran;
      use.waited += waiting;
      read_any = true;
    }
    std::fclose(f);
  }
  if (!read_any) return std::nullopt;
  return use;
}

}  // namespace

std::optional<std::chrono::nanoseconds> processor_wait(pid_t pid) {
  const auto use = processor_use(pid);
  if (!use) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(use->waited));
}

std::optional<std::chrono::nanoseconds> processor_time(pid_t pid) {
  const auto use = processor_use(pid);
  if (!use) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<int64_t>(use->ran));
}

}  // namespace fennlow
