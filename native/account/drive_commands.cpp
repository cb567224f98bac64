// The page's Drive commands: listing, usage, text files with their etags,
// deleting, and the streamed transfers of media files both ways.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "account/drive.h"
#include "account/identity.h"
#include "base/unique_fd.h"
#include "core/app_state.h"
#include "core/file_kinds.h"
#include "net/download.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

// Limits one attempt, not the whole command: the two text commands set it on each request, so a
// retry after a 401 gets its own 60 s. The streamed transfers set no timeout here.
constexpr std::chrono::seconds kTextTimeout{60};
// A project document with many captions runs to a few megabytes.
constexpr size_t kTextLimit = 64 * 1024 * 1024;

AccountState& drive_account(Call& call) { return call.state<AccountState>("account"); }

// A header value the page may rely on: visible ASCII and tabs only.
std::optional<std::string> etag_of(const net::ResponseHead& head) {
  // The bytes are compared as unsigned char, so one of 0x80 or above counts as large instead of
  // negative and is refused, as is DEL (0x7F). A bad value reads as no etag at all; it is never
  // cleaned up and passed on.
  auto value = head.header("etag");
  if (!value) return std::nullopt;
  for (const unsigned char ch : *value) {
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return std::nullopt;
  }
  return value;
}

// A missing etag becomes an explicit null, so the "etag" member is there in either case.
Json etag_json(const std::optional<std::string>& etag) { return etag ? Json(*etag) : Json(nullptr); }

// The stored file's answer, its "etag" taken from the header when the body has none.
Json with_etag(Json answer, const std::optional<std::string>& header) {
  // An etag string in the body wins over the header. With header "a", a null body becomes
  // {"etag":"a"}, an object with a null or numeric etag gets "a", and an array comes back
  // unchanged.
  if (!header) return answer;
  if (answer.is_null()) return Json{{"etag", *header}};
  if (answer.is_object()) {
    auto it = answer.find("etag");
    if (it == answer.end() || !it->is_string()) answer["etag"] = *header;
  }
  return answer;
}

// Keeps an answer's body, up to the limit of a text answer.
std::function<Status(std::string_view)> collect_into(std::string& body) {
  // Holds `body` by reference, so the string must outlive the request that uses this callback. The
  // size is checked before appending, so the string never grows past the limit.
  return [&body](std::string_view piece) -> Status {
    if (body.size() + piece.size() > net::kTextAnswerLimit) return AppError::of(ErrorKind::TooBig);
    body.append(piece);
    return ok_status();
  };
}

// `id` is the transferId the page passed in, which lets it tell apart the events of transfers that
// run at once.
void emit_progress(Host& host, const std::string& id, uint64_t done, uint64_t total) {
  host.emit("transfer-progress", Json{{"id", id}, {"done", done}, {"total", total}});
}

// --- listing, usage, delete ------------------------------------------------------------

Result<Json> drive_list(Call& call) {
  FEN_TRY(prefix, encode_drive_prefix(call.args.text("prefix")));
  FEN_TRY(answer, api_request(drive_account(call), "GET", "/api/apps/v1/drive/files?prefix=" + prefix));
  return std::move(answer.first);
}

Result<Json> drive_usage(Call& call) {
  FEN_TRY(answer, api_request(drive_account(call), "GET", "/api/apps/v1/drive/usage"));
  return std::move(answer.first);
}

Result<Json> drive_delete(Call& call) {
  FEN_TRY(url, drive_file_url(call.args.text("path")));
  // 404 is accepted, so deleting a file that is already gone is no error; the page sees the
  // difference in "status".
  FEN_TRY(answer, api_request(drive_account(call), "DELETE", url, {404}));
  return Json{{"status", answer.second}, {"body", std::move(answer.first)}};
}

// --- text files -------------------------------------------------------------------------

Result<Json> drive_get_text(Call& call) {
  auto& state = drive_account(call);
  FEN_TRY(url, drive_file_url(call.args.text("path")));
  FEN_TRY(client, net::download_client());
  // Both live outside the attempt because it may run twice; what remains after the call belongs to
  // the last try.
  std::string body;
  std::optional<std::string> etag;
  FEN_TRY(status, authorised_attempt(state, [&](const std::string& authorization) -> Result<long> {
            FEN_TRY(request, drive_request(state, url, "GET", {authorization}));
            request.timeout = kTextTimeout;
            request.cancel = call.invocation().caller_gone;
            long answered = 0;
            // Drops whatever an earlier try received, so the text can't be a mix of two answers.
            body.clear();
            request.on_head = [&](const net::ResponseHead& head) -> Status {
              answered = head.status;
              etag = etag_of(head);
              // A refused answer's body is not read.
              if (head.status < 200 || head.status > 299) return AppError::cancelled();
              // An announced length over the limit stops the transfer before any of the body is
              // kept. The check in on_body is still needed, as the length may not be announced.
              if (head.length && *head.length > kTextLimit) return AppError::of(ErrorKind::TooBig);
              return ok_status();
            };
            request.on_body = [&](std::string_view piece) -> Status {
              if (body.size() + piece.size() > kTextLimit) return AppError::of(ErrorKind::TooBig);
              body.append(piece);
              return ok_status();
            };
            auto head = net::perform(client, request);
            // This must come before the look at `head`: stopping a refused answer in on_head makes
            // perform fail, yet its status has to reach authorised_attempt, or a 401 would never
            // lead to the second try. An `answered` of 0 means no head arrived.
            if (answered != 0 && (answered < 200 || answered > 299)) return answered;
            if (!head.ok()) return map_request_error(head.error());
            return head->status;
          }));
  if (status < 200 || status > 299) return map_api_error(status, Json(nullptr));
  return Json{{"text", lossy_utf8(body)}, {"etag", etag_json(etag)}};
}

// Unlike drive_get_text, this reads the body of a refused answer too, because map_api_error takes
// its details from there.
Result<Json> drive_put_text(Call& call) {
  auto& state = drive_account(call);
  FEN_TRY(url, drive_file_url(call.args.text("path")));
  const std::string_view text = call.args.text_view("text");
  const std::optional<std::string> if_match = call.args.opt_text("ifMatch");
  FEN_TRY(client, net::download_client());
  net::TextAnswer answer;
  std::optional<std::string> etag;
  FEN_CHECK(authorised_attempt(state, [&](const std::string& authorization) -> Result<long> {
    std::vector<std::string> headers{authorization, "content-type: application/json", "accept: application/json"};
    // Makes the write conditional: by HTTP's rules the service stores the text only while the file
    // still has this etag. Without ifMatch the write is unconditional.
    if (if_match) headers.push_back("if-match: " + *if_match);
    FEN_TRY(request, drive_request(state, url, "PUT", std::move(headers)));
    // Each try gets its own copy of the text, so the second one sends it whole after the first has
    // used up its request.
    request.body = std::string(text);
    request.timeout = kTextTimeout;
    request.cancel = call.invocation().caller_gone;
    // `answer` is shared by both tries; without this the body of a 401 would stand in front of the
    // second answer and spoil the JSON.
    answer.body.clear();
    request.on_head = [&](const net::ResponseHead& head) -> Status {
      answer.status = head.status;
      etag = etag_of(head);
      return ok_status();
    };
    request.on_body = collect_into(answer.body);
    auto head = net::perform(client, request);
    if (!head.ok()) return map_request_error(head.error());
    return head->status;
  }));
  Json json = answer_json(answer.body);
  if (answer.status < 200 || answer.status > 299) return map_api_error(answer.status, json);
  return with_etag(std::move(json), etag);
}

// --- transfers --------------------------------------------------------------------------

Result<uint64_t> file_size_of(const fs::path& path) {
  // The size has to be known before sending, because drive_upload announces it as the length of
  // the body.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_error_from_errno(errno);
  return static_cast<uint64_t>(st.st_size);
}

Result<Json> drive_upload(Call& call) {
  auto& state = drive_account(call);
  auto& app = call.state<AppState>("state");
  const std::string transfer_id = call.args.text("transferId");
  const std::string drive_path = call.args.text("path");
  const std::string src_text = call.args.text("src");
  const std::optional<std::string> if_match = call.args.opt_text("ifMatch");
  // From here on only the checked path `src` is used for the size and for opening, never the
  // page's own `src_text`.
  FEN_TRY(src, app.scope.check_read_path(src_text));
  FEN_TRY(size, file_size_of(src));
  if (size > kDriveFileLimit) return AppError::of(ErrorKind::TooBig);
  FEN_TRY(url, drive_file_url(drive_path));
  FEN_TRY(client, net::download_client());
  Host& host = call.host();

  std::string body;
  std::optional<std::string> etag;
  long status = 0;
  FEN_CHECK(authorised_attempt(state, [&](const std::string& authorization) -> Result<long> {
    // The file is opened inside the attempt, so a second try reads from the first byte again.
    // UniqueFd closes it on every way out.
    UniqueFd file(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return io_error_from_errno(errno);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<std::string> headers{authorization, "content-type: application/octet-stream",
                                     "accept: application/json"};
    if (if_match) headers.push_back("if-match: " + *if_match);
    FEN_TRY(request, drive_request(state, url, "PUT", std::move(headers)));
    request.cancel = call.invocation().caller_gone;
    request.body_size = size;
    uint64_t done = 0;
    uint64_t last = 0;
    std::optional<AppError> read_failure;
    // Fills the client's buffer with the next piece and answers its length; 0 ends the body. A
    // failure is also kept in `read_failure`, since perform's own error would lose the reason.
    request.body_reader = [&](char* buffer, size_t capacity) -> Result<size_t> {
      // The file may have grown since its size was read: send what was announced.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, size - done));
      if (want == 0) return size_t{0};
      ssize_t n;
      // A read that a signal interrupts before it got any data is simply started again.
      do {
        n = ::read(file.get(), buffer, want);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        read_failure = io_error_from_errno(errno);
        return *read_failure;
      }
      if (n == 0) {  // it shrank: the announced length cannot be kept
        read_failure = AppError::io("the file got shorter while it was sent");
        return *read_failure;
      }
      done += static_cast<uint64_t>(n);
      // `last` is the amount last reported and moves only when an event is sent, so progress_due
      // measures from the previous event and not from the previous read.
      if (net::progress_due(done, size, last)) {
        last = done;
        emit_progress(host, transfer_id, done, size);
      }
      return static_cast<size_t>(n);
    };
    body.clear();
    request.on_head = [&](const net::ResponseHead& head) -> Status {
      etag = etag_of(head);
      return ok_status();
    };
    request.on_body = collect_into(body);
    auto head = net::perform(client, request);
    // Checked before `head`: map_request_error would turn a local read error into a bad answer of
    // the service.
    if (read_failure) return *read_failure;
    if (!head.ok()) return map_request_error(head.error());
    status = head->status;
    return status;
  }));
  Json json = answer_json(body);
  if (status < 200 || status > 299) return map_api_error(status, json);
  return with_etag(std::move(json), etag);
}

Result<Json> drive_download_media(Call& call) {
  auto& state = drive_account(call);
  auto& app = call.state<AppState>("state");
  const std::string transfer_id = call.args.text("transferId");
  const std::string project_id = call.args.text("projectId");
  const std::string drive_path = call.args.text("path");
  // The project id becomes a directory name below the cache, so it has to pass this check before
  // `target` is built.
  FEN_CHECK(check_project_id(project_id));
  FEN_TRY(url, drive_file_url(drive_path));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  // "a/b.png" gives "b.png".
  const std::string name = drive_path.substr(drive_path.rfind('/') + 1);
  // Only media reaches the page: a picture of script or a web page never does.
  if (!media_kind_of_path(name)) return AppError::of(ErrorKind::NotMedia);
  const fs::path target = app.cache_dir / "drive" / project_id / name;

  // The error_code overload keeps this from throwing; a path that can't be examined counts as not
  // there. When the file exists, the download is skipped and the service isn't asked.
  auto is_file = [&] {
    std::error_code ec;
    return fs::is_regular_file(target, ec);
  };
  if (!is_file()) {
    // The lock is held to the end of this block, so a second call for the same target waits here
    // and then finds the finished file.
    FEN_TRY(lock, net::lock_destination(target, call.invocation().caller_gone));
    if (!is_file()) {  // unless a transfer we waited for brought it
      FEN_TRY(client, net::download_client());
      Host& host = call.host();
      FEN_TRY(status, authorised_attempt(state, [&](const std::string& authorization) -> Result<long> {
                FEN_TRY(request, drive_request(state, url, "GET", {authorization}));
                request.cancel = call.invocation().caller_gone;
                long answered = 0;
                net::FileSink sink;
                sink.destination = target;
                sink.limit = kDriveFileLimit;
                // This exact error is recognised again below by its kind and text, so change both
                // places together.
                sink.over_limit = AppError::invalid(kDriveFileTooBig);
                sink.check_head = [&](const net::ResponseHead& head) -> Status {
                  answered = head.status;
                  if (head.status < 200 || head.status > 299) return AppError::cancelled();
                  return ok_status();
                };
                sink.progress = [&](const net::TransferProgress& p) {
                  emit_progress(host, transfer_id, p.done, p.total);
                };
                auto received = net::receive_to_file(client, request, sink);
                // As in drive_get_text, the refused status goes first: check_head stopped the
                // transfer on purpose, and a 401 must reach authorised_attempt.
                if (answered != 0 && (answered < 200 || answered > 299)) return answered;
                if (!received.ok()) {
                  // Our own reasons to stop stay as they are; the client's failures are the service's.
                  const auto& e = received.error();
                  const bool own = e.kind == ErrorKind::Io || e.kind == ErrorKind::Cancelled ||
                                   (e.kind == ErrorKind::Invalid && e.text == kDriveFileTooBig);
                  return own ? e : map_request_error(e);
                }
                return answered;
              }));
      if (status < 200 || status > 299) return map_api_error(status, Json(nullptr));
    }
  }
  // The page may read the file only after this grant, which is also made when the file was already
  // in the cache.
  FEN_TRY(granted, app.scope.allow_read_path(target));
  return Json(lossy_utf8(granted.string()));
}

}  // namespace

// The strings are the names the page calls, so renaming one breaks the page's calls.
void register_drive_commands(Dispatcher& d) {
  d.add("drive_list", answer<drive_list>);
  d.add("drive_usage", answer<drive_usage>);
  d.add("drive_get_text", answer<drive_get_text>);
  d.add("drive_put_text", answer<drive_put_text>);
  d.add("drive_delete", answer<drive_delete>);
  d.add("drive_upload", answer<drive_upload>);
  d.add("drive_download_media", answer<drive_download_media>);
}

}  // namespace fennlow
