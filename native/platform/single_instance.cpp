/*
 * Lets one process own a socket path while later launches pass it their arguments. acquire first
 * tries to connect and send its request as a length-prefixed frame; when nobody listens, it
 * removes the path, binds it and starts a thread that runs serve. That thread takes one connection
 * at a time, reads a frame, answers "ok" and then calls the handler itself. release sets
 * stopping_, which serve also reads, and shuts the socket down so that the thread can be joined
 * before the descriptor is closed.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"
#include "platform/folders.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRequest = 1024 * 1024;
// Applies to each wait for data, so the time starts again whenever read_exact receives some bytes.
constexpr int kPeerTimeoutMs = 5000;

void put_u32(std::string& out, uint32_t v) {
  // Lowest byte first: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // Without the inner cast a byte such as 0xff would be sign-extended where char is signed, and
  // would set all the higher bits too.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// Waits up to the peer timeout for the descriptor to become readable.
bool wait_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, kPeerTimeoutMs);
  } while (r < 0 && errno == EINTR);
  // Zero is a timeout and counts as failure. A peer that hung up counts as readable, and the read
  // that follows then reports the end.
  return r > 0;
}

bool read_exact(int fd, char* buf, size_t n) {
  while (n > 0) {
    if (!wait_readable(fd)) return false;
    const ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE, which by
    // default ends the process.
    const ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data.remove_prefix(static_cast<size_t>(r));
  }
  return true;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool make_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // An equal size is refused too, since the zero byte that ends the path needs room: a 108-byte
  // sun_path holds at most 107 bytes.
  if (path.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return true;
}

// Creates the folder 0700 when missing; an existing one must be ours and
// closed to others, or another user could swap the socket.
Status private_folder(const fs::path& folder) {
  FEN_CHECK(create_private_dirs(folder));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // test below.
  if (::lstat(folder.c_str(), &st) != 0) return io_error_from_errno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return AppError::io("the folder " + folder.native() + " is not private to this user");
  }
  return ok_status();
}

// NoPeer is the one answer that lets acquire remove the socket file and bind; Refused makes it
// fail and leave the path alone.
enum class Handover { Done, NoPeer, Refused };

Handover hand_over(const fs::path& path, const LaunchRequest& request) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) return Handover::Refused;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Handover::Refused;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    // ENOENT means no socket file, ECONNREFUSED a file that nobody listens on. Other errors do not
    // show that the name is free.
    return (err == ENOENT || err == ECONNREFUSED) ? Handover::NoPeer : Handover::Refused;
  }
  // A socket of another user at our name is never trusted with our arguments.
  if (!peer_is_same_user(fd.get())) return Handover::Refused;
  const std::string message = encode_launch_request(request);
  std::string frame;
  put_u32(frame, static_cast<uint32_t>(message.size()));
  frame += message;
  char answer[2] = {};
  // The answer is sent once the request has been decoded but before the handler runs, so Done
  // means received, not acted on.
  const bool ok = write_all(fd.get(), frame) && read_exact(fd.get(), answer, 2) && answer[0] == 'o' && answer[1] == 'k';
  return ok ? Handover::Done : Handover::Refused;
}

}  // namespace

std::string encode_launch_request(const LaunchRequest& request) {
  std::string out;
  // The working folder counts as the first text, so two arguments give a count of 3.
  put_u32(out, static_cast<uint32_t>(request.args.size() + 1));
  put_u32(out, static_cast<uint32_t>(request.cwd.size()));
  out += request.cwd;
  for (const auto& a : request.args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view in) {
  uint32_t count = 0;
  // A request has at least the working folder, so zero is malformed. The count reserves no memory:
  // one that is too large fails at the first missing length.
  if (!get_u32(in, count) || count == 0) return std::nullopt;
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!get_u32(in, len) || len > in.size()) return std::nullopt;
    texts.emplace_back(in.substr(0, len));
    in.remove_prefix(len);
  }
  if (!in.empty()) return std::nullopt;
  LaunchRequest r;
  r.cwd = std::move(texts.front());
  r.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return r;
}

Result<fs::path> single_instance_socket_path(const std::string& identifier) {
  fs::path folder;
  if (auto run = runtime_dir()) {
    folder = *run;
  } else {
    // The user id keeps users apart in the shared folder: identifier "app" and user 1000 give
    // /tmp/app-1000.
    folder = fs::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
  }
  FEN_CHECK(private_folder(folder));
  return folder / (identifier + ".sock");
}

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& socket_path, const LaunchRequest& request,
                                                        Handler handler, std::unique_ptr<SingleInstance>& out) {
  sockaddr_un addr{};
  if (!make_address(socket_path, addr)) return AppError::io("the instance socket's path is too long");
  // The second round is reached only when bind reports EADDRINUSE.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (hand_over(socket_path, request)) {
      case Handover::Done: return Outcome::HandedOver;
      case Handover::Refused: return AppError::io("Fennlow is already running but did not accept this launch");
      case Handover::NoPeer: break;
    }
    // Nobody listens: a socket left by a process that died is removed.
    ::unlink(socket_path.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return io_error_from_errno(errno);
    // bind creates the socket file under this mask, so it is closed to others from the start. The
    // mask belongs to the whole process and is put back at once.
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bind_err = errno;
    ::umask(old_mask);
    if (bound == 0 && ::listen(fd.get(), 8) == 0) {
      // The object takes over the descriptor, and its constructor starts the thread, so the
      // handler may run before acquire returns.
      out.reset(new SingleInstance(fd.release(), socket_path, std::move(handler)));
      return Outcome::Primary;
    }
    fd.reset();
    // Another launch bound the name first: hand over to it instead.
    if (bind_err != EADDRINUSE) return io_error_from_errno(bind_err);
  }
  return AppError::io("Fennlow is already running but did not accept this launch");
}

SingleInstance::SingleInstance(int fd, fs::path path, Handler handler)
    : fd_(fd), path_(std::move(path)), handler_(std::move(handler)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  // Only the first call does the work, so the destructor does nothing after an explicit release.
  if (stopping_.exchange(true)) return;
  ::unlink(path_.c_str());
  ::shutdown(fd_, SHUT_RDWR);  // wakes the accepting thread
  // The descriptor stays open until the thread has left accept4. The handler runs on this thread,
  // so it must not call release: the thread would join itself.
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

void SingleInstance::serve() {
  while (!stopping_) {
    UniqueFd accepted(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    const int conn = accepted.get();
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the socket was shut down
    }
    std::optional<LaunchRequest> request;
    // Another user's launch is dropped without a word.
    if (peer_is_same_user(conn)) {
      char head[4];
      std::string_view view(head, 4);
      uint32_t len = 0;
      // The length is checked before the body is allocated.
      if (read_exact(conn, head, 4) && get_u32(view, len) && len <= kMaxRequest) {
        std::string body(len, '\0');
        if (read_exact(conn, body.data(), len)) request = decode_launch_request(body);
      }
      if (request) (void)write_all(conn, "ok");
    }
    // Closed before the handler runs, so the other launch does not wait for it.
    accepted.reset();
    if (request && !stopping_) handler_(std::move(*request));
  }
}

}  // namespace fennlow
