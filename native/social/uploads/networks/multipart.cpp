/*
 * Describes request bodies as a list of pieces, each either text in memory or a range of a file,
 * and reads them out bit by bit so that a large video needn't be held in memory. A multipart form
 * is built on top: start it, add its fields and files, then finish it to get the content type and
 * the body that belong together. The reader walks the pieces in order, and the size is the sum of
 * their lengths.
 */
#include "social/uploads/networks/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/random.h"
#include "base/unique_fd.h"

namespace fennlow::social {

namespace {

constexpr const char* kCrLf = "\r\n";

// Text joins the last piece unless that one is a file range, which must stay separate. Two text
// fields, a file and its line end therefore make three pieces: text, file, text.
void append_bytes(StreamedBody& body, std::string_view bytes) {
  if (body.pieces.empty() || body.pieces.back().from_file) body.pieces.emplace_back();
  body.pieces.back().bytes.append(bytes);
}

AppError missing_file() { return AppError::of(ErrorKind::NotFound, "That file is missing."); }

}  // namespace

uint64_t StreamedBody::size() const {
  uint64_t n = 0;
  for (const auto& p : pieces) n += p.from_file ? p.length : p.bytes.size();
  return n;
}

StreamedBody file_range_body(const std::filesystem::path& file, uint64_t offset, uint64_t length) {
  StreamedBody body;
  BodyPiece piece;
  piece.file = file;
  piece.offset = offset;
  piece.length = length;
  piece.from_file = true;
  body.pieces.push_back(std::move(piece));
  return body;
}

net::BodyReader body_reader(std::shared_ptr<const StreamedBody> body) {
  struct State {
    std::shared_ptr<const StreamedBody> body;
    size_t piece = 0;
    uint64_t done = 0;  // bytes of the current piece already given
    UniqueFd fd;
  };
  // The position lives in shared state, so copies of the reader continue one another; reading the
  // body again from the start takes a new reader.
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  return [state](char* buffer, size_t capacity) -> Result<size_t> {
    auto& s = *state;
    while (s.piece < s.body->pieces.size()) {
      const BodyPiece& p = s.body->pieces[s.piece];
      const uint64_t total = p.from_file ? p.length : p.bytes.size();
      // Used-up and empty pieces are passed over here, because returning 0 for them would look
      // like the end of the body. For the same reason the capacity must be above zero.
      if (s.done >= total) {
        ++s.piece;
        s.done = 0;
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, total - s.done));
      if (!p.from_file) {
        std::memcpy(buffer, p.bytes.data() + s.done, n);
        s.done += n;
        return n;
      }
      if (!s.fd) {
        // Opened at the first read that needs it, so a missing file shows up while reading, not
        // when the body is built.
        const int fd = ::open(p.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? missing_file() : io_error_from_errno(errno);
        s.fd = UniqueFd(fd);
      }
      ssize_t got;
      do {
        // pread may give fewer bytes than asked; done grows by what came, and the next call goes
        // on from there. With an offset of 100 and 30 bytes done, it reads at 130.
        got = ::pread(s.fd.get(), buffer, n, static_cast<off_t>(p.offset + s.done));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return io_error_from_errno(errno);
      // The file ends before its range does. Stopping quietly would deliver fewer bytes than
      // size() counts.
      if (got == 0) return AppError::io("unexpected end of file");
      s.done += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    return size_t{0};
  };
}

// Collects the whole body in memory, which suits small forms better than a video.
Result<std::string> read_body(const StreamedBody& body) {
  auto reader = body_reader(std::make_shared<StreamedBody>(body));
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    FEN_TRY(n, reader(buffer, sizeof buffer));
    if (n == 0) return out;
    out.append(buffer, n);
  }
}

// The boundary mustn't occur in the content of a part; the random token makes that improbable.
MultipartForm multipart_new() { return MultipartForm{"fennlow-" + random_token(12), {}}; }

void multipart_add_text(MultipartForm& form, std::string_view name, std::string_view value) {
  std::string head = "--" + form.boundary + kCrLf;
  head += "content-disposition: form-data; name=\"";
  head.append(name);
  head += "\"";
  head += kCrLf;
  head += kCrLf;
  head.append(value);
  head += kCrLf;
  append_bytes(form.body, head);
}

void multipart_add_file(MultipartForm& form, std::string_view name, std::string_view file_name,
                        const std::filesystem::path& file, uint64_t offset, uint64_t length) {
  std::string head = "--" + form.boundary + kCrLf;
  head += "content-disposition: form-data; name=\"";
  head.append(name);
  head += "\"; filename=\"";
  head.append(file_name);
  head += "\"";
  head += kCrLf;
  head += "content-type: application/octet-stream";
  head += kCrLf;
  head += kCrLf;
  append_bytes(form.body, head);
  auto range = file_range_body(file, offset, length);
  form.body.pieces.push_back(std::move(range.pieces.front()));
  // This line end belongs to the form, not the file: the next boundary has to begin on a line of
  // its own.
  append_bytes(form.body, kCrLf);
}

FinishedForm multipart_finish(MultipartForm form) {
  append_bytes(form.body, "--" + form.boundary + "--" + kCrLf);
  return FinishedForm{"multipart/form-data; boundary=" + form.boundary, std::move(form.body)};
}

}  // namespace fennlow::social
