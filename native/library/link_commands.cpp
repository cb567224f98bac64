// The page's fetches from the web: allow-listed JSON, stock files and their
// previews, and media behind a pasted link.
#include "library/link_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/lower.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "core/app_state.h"
#include "core/file_kinds.h"
#include "ipc/notifications.h"
#include "library/links.h"
#include "net/download.h"
#include "net/download_client.h"

namespace fennlow {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kJsonLimit = 16 * 1024 * 1024;
constexpr std::chrono::seconds kJsonTimeout{20};
// The ull suffix matters: the product is 4294967296, which does not fit a 32-bit int.
constexpr uint64_t kTransferLimit = 4ull * 1024 * 1024 * 1024;
constexpr uint64_t kPreviewLimit = 25 * 1024 * 1024;
constexpr uint64_t kNotifyFrom = 50 * 1024 * 1024;
constexpr size_t kSniffBytes = 64;
constexpr std::array<std::string_view, 9> kPreviewExtensions = {"jpg", "jpeg", "png", "webp", "gif",
                                                                "mp3", "ogg",  "m4a", "mp4"};

// The lower-cased extension of an address's last path segment, if it has one.
std::optional<std::string> path_extension(const net::AdmittedLink& link) {
  // Without a slash, rfind gives npos, and adding 1 wraps it to 0, so the whole path is examined.
  // For "/a/clip.MP4" the segment is "clip.MP4" and the result "mp4".
  const auto slash = link.path.rfind('/');
  const auto ext = extension_of(std::string_view(link.path).substr(slash + 1));
  if (!ext) return std::nullopt;
  return ascii_lower(*ext);
}

// Progress of one transfer as "transfer-progress" events; emitting never fails the download.
std::function<void(const net::TransferProgress&)> progress_events(Host& host, const std::string& id) {
  // The id is copied, but the host is held by reference, so the returned function must not outlive
  // it.
  return [&host, id](const net::TransferProgress& p) {
    host.emit("transfer-progress", Json{{"id", id}, {"done", p.done}, {"total", p.total}});
  };
}

bool is_file(const fs::path& p) {
  // With an error code, a missing or unreadable path answers false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// --- allow-listed JSON --------------------------------------------------------------

Result<Json> http_get_json(Call& call) {
  const std::string url = call.args.text("url");
  FEN_TRY(link, net::check_external_link(url));
  // The list is checked against the parsed link, and before a client is fetched, so a refused
  // address causes no request.
  if (!json_link_allowed(link, json_prefixes())) return net::link_not_allowed();
  FEN_TRY(client, net::download_client());
  net::GetRequest get = net::send_get(client, link);
  get.headers.push_back("accept: application/json");
  get.timeout = kJsonTimeout;
  get.cancel = call.invocation().caller_gone;
  std::string body;
  get.on_head = [](const net::ResponseHead& head) -> Status {
    // Refuses by the declared length before any body is read. The check in on_body is still needed
    // for answers that declare no length or a wrong one.
    if (head.length && *head.length > kJsonLimit) return AppError::of(ErrorKind::TooBig);
    return Unit{};
  };
  get.on_body = [&body](std::string_view piece) -> Status {
    // Tested before appending, so the body held in memory stays within the limit.
    if (body.size() + piece.size() > kJsonLimit) return AppError::of(ErrorKind::TooBig);
    body.append(piece);
    return Unit{};
  };
  FEN_TRY(head, net::perform(client, get));
  auto parsed = parse_json(body);
  // A body that is not JSON becomes null and not an error, so the page still gets the status.
  return Json{{"status", head.status}, {"body", parsed ? std::move(*parsed) : Json(nullptr)}};
}

// --- stock files ------------------------------------------------------------------------

std::string file_member(Call& call, const Json& file, const char* key) {
  // A missing key and a value of the wrong type are both reported against the "file" argument. The
  // code relies on fail not returning, since the iterator is dereferenced right after.
  const auto it = file.find(key);
  if (it == file.end()) call.args.fail("file", std::string("missing field `") + key + "`");
  if (!it->is_string()) call.args.fail("file", describe_mismatch(*it, "a string"));
  return it->get<std::string>();
}

Result<Json> stock_download(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string transfer_id = call.args.text("transferId");
  const Json file = call.args.record("file");
  const std::string url = file_member(call, file, "url");
  const std::string provider = file_member(call, file, "provider");
  const std::string item_id = file_member(call, file, "itemId");
  const std::string quality = file_member(call, file, "quality");
  const std::string ext = file_member(call, file, "ext");

  // Provider, item id, quality and extension are texts from the page, so they pass through
  // stock_file_name before they become parts of a path.
  const std::string folder = stock_file_name(provider, "");
  const std::string name = stock_file_name(item_id + "-" + quality, ext);
  // Judged by the finished name and before any transfer, so a file the library could not use is
  // not fetched.
  if (!media_kind_of_path(name)) return AppError::of(ErrorKind::NotMedia);
  const fs::path destination = state.data_dir / "media" / "stock" / folder / name;

  // A file that is already there is answered without a job or a lock, and sends no progress
  // events.
  if (!is_file(destination)) {
    JobGuard job = state.jobs.register_job("download:" + transfer_id, {net::working_path_of(destination)});
    // The wait for another transfer of the same file uses the job's signal, so it can be cancelled
    // like the download itself.
    FEN_TRY(lock, net::lock_destination(destination, job.signal()));
    if (!is_file(destination)) {  // unless a transfer we waited for brought it
      net::DownloadRequest request;
      request.url = url;
      request.destination = destination;
      request.limit = kTransferLimit;
      request.progress = progress_events(call.host(), transfer_id);
      request.cancel = job.signal();
      FEN_CHECK(net::download_with_progress(request));
      std::error_code ec;
      const auto size = fs::file_size(destination, ec);
      // Reached only when this call fetched the file. From 52428800 bytes on the user is notified;
      // an unreadable size merely means no notification.
      if (!ec && size >= kNotifyFrom) {
        (void)notify_finished(call.host(), state.data_dir, FinishEvent::download_finished(name));
      }
    }
  }
  // Needed for a file from an earlier call as well, so it stands outside the block.
  FEN_TRY(granted, state.scope.allow_read_path(destination));
  return Json(path_text(granted));
}

Result<Json> stock_preview(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string url = call.args.text("url");
  FEN_TRY(link, net::check_external_link(url));
  std::string ext = "bin";
  if (auto e = path_extension(link)) {
    for (auto known : kPreviewExtensions) {
      // An extension outside the list is dropped: an address ending in ".svg" is stored as ".bin".
      if (*e == known) ext = *e;
    }
  }
  // Named by the digest of the address, so the same address finds its file again and none of its
  // text enters the path except a listed extension.
  const fs::path destination = state.cache_dir / "stock-previews" / (sha256_hex(link.text) + "." + ext);
  if (!is_file(destination)) {
    // Previews have no job, so there is no signal to pass.
    FEN_TRY(lock, net::lock_destination(destination, nullptr));
    if (!is_file(destination)) {
      net::DownloadRequest request;
      request.url = link.text;
      request.destination = destination;
      request.limit = kPreviewLimit;
      FEN_CHECK(net::download_with_progress(request));
    }
  }
  (void)state.scope.allow_read_path(destination);  // the cache folder is served anyway
  return Json(path_text(destination));
}

// --- pasted links -------------------------------------------------------------------------

// An earlier download of the same address: a file named by its digest with a media extension.
std::optional<fs::path> earlier_download(const fs::path& folder, const std::string& digest) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The folder may not exist before the first download; that counts as nothing found.
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const fs::path name = entry.path().filename();
    if (name.stem().string() != digest) continue;
    const std::string ext = name.extension().string();
    // A ".bin" file is a download whose kind is not settled yet, so it must not be handed out as a
    // result.
    if (ext.empty() || ext == ".fennlow-part" || ext == ".bin") continue;
    return entry.path();
  }
  return std::nullopt;
}

Result<std::string> first_bytes(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return io_error_from_errno(errno);
  char buffer[kSniffBytes];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return io_error_from_errno(errno);
  // Built with the count that was read, since the buffer has no terminator; a short file gives
  // fewer than 64 bytes and an empty one an empty string.
  return std::string(buffer, static_cast<size_t>(n));
}

Result<Json> link_download(Call& call) {
  auto& state = call.state<AppState>("state");
  const std::string transfer_id = call.args.text("transferId");
  const std::string url = call.args.text("url");
  FEN_TRY(link, net::check_external_link(trim_unicode_space(url)));
  if (is_refused_page_service(link.host)) return AppError::invalid(kRefusedPageService);
  FEN_TRY(direct, direct_download_link(link));

  // Taken from the direct link and not the pasted one, so different links that lead to the same
  // direct address share one file.
  const std::string digest = link_digest(direct.text);
  const fs::path folder = state.data_dir / "media" / "links";
  std::optional<std::string> hint;
  // The "x." makes a file name of the bare extension. The hint is kept only if it names a media
  // kind, so "html" gives none.
  if (auto e = path_extension(direct); e && media_kind_of_path("x." + *e)) hint = *e;

  if (auto earlier = earlier_download(folder, digest)) {
    FEN_TRY(granted, state.scope.allow_read_path(*earlier));
    return Json(path_text(granted));
  }
  // The real extension is known only after the first bytes are read, so the download runs under a
  // provisional name.
  const fs::path downloading = folder / (digest + ".bin");
  JobGuard job = state.jobs.register_job("download:" + transfer_id, {net::working_path_of(downloading), downloading});
  // Locks the name without an extension, the one part known beforehand, so that two downloads of
  // one address meet at the same lock.
  FEN_TRY(lock, net::lock_destination(folder / digest, job.signal()));
  if (auto earlier = earlier_download(folder, digest)) {  // a transfer we waited for brought it
    FEN_TRY(granted, state.scope.allow_read_path(*earlier));
    return Json(path_text(granted));
  }
  net::DownloadRequest request;
  request.url = direct.text;
  request.destination = downloading;
  request.limit = kTransferLimit;
  request.progress = progress_events(call.host(), transfer_id);
  request.cancel = job.signal();
  FEN_CHECK(net::download_with_progress(request));

  FEN_TRY(head, first_bytes(downloading));
  // Content goes before the address: if a link ends in ".jpg" but its bytes are recognised as mp4,
  // the file becomes ".mp4". The hint serves only when the bytes are not recognised.
  auto ext = sniff_media_kind(head);
  if (!ext) ext = hint;
  if (!ext) {
    std::error_code ignored;
    // The error of the removal is ignored, so the page hears the real reason.
    fs::remove(downloading, ignored);
    return AppError::invalid(kNotMediaLink);
  }
  const fs::path final_path = folder / (digest + "." + *ext);
  std::error_code ec;
  // A rename within one folder is a single step, so earlier_download sees either the provisional
  // name, which it skips, or the finished file.
  fs::rename(downloading, final_path, ec);
  if (ec) return io_error_value(ec);
  FEN_TRY(granted, state.scope.allow_read_path(final_path));
  return Json(path_text(granted));
}

}  // namespace

void register_link_commands(Dispatcher& d) {
  d.add("http_get_json", answer<http_get_json>);
  d.add("stock_download", answer<stock_download>);
  d.add("stock_preview", answer<stock_preview>);
  d.add("link_download", answer<link_download>);
}

}  // namespace fennlow
