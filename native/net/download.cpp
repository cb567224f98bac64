/*
 * Streams one HTTP answer into a working file beside its destination and renames it into place
 * once it is complete. perform drives the transfer through two callbacks set on the request: the
 * head opens the file, then each piece of the body is counted and written. Checking the first
 * bytes, syncing, closing and renaming follow in that order. The transfer does not take the
 * destination's lock itself, so a caller whose transfers may overlap must hold the result of
 * lock_destination throughout.
 */
#include "net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/unique_fd.h"
#include "net/download_client.h"

namespace fennlow::net {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kReportStep = 256 * 1024;
// Written data is handed to the disk in steps of this size while more arrives,
// so that the final sync does not wait for the whole file.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

// write may take only part of the bytes, so the loop drops what went out and offers the rest; an
// interrupted call is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_from_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Unit{};
}

}  // namespace

// Staying in the destination's directory keeps the final rename within one file system. For
// example, data/voice.bin is received as data/voice.fennlow-part.
fs::path working_path_of(const fs::path& destination) {
  fs::path working = destination;
  working.replace_extension("fennlow-part");
  return working;
}

std::string didnt_start_text(long status) { return "The download didn't start (" + std::to_string(status) + ")."; }

// With 100 MiB announced the step is 1 MiB: after a report at 10 MiB the next is due at 11 MiB.
// Reaching the announced length reports whatever the step, so the final count is not lost.
bool progress_due(uint64_t done, uint64_t expected, uint64_t last_reported) {
  const uint64_t total = std::max(expected, done);
  if (done >= expected) return true;
  const uint64_t since = done > last_reported ? done - last_reported : 0;
  return since >= std::max(total / 100, kReportStep);
}

Status download_with_progress(const DownloadRequest& request) {
  FEN_TRY(link, check_external_link(request.url));
  FEN_TRY(client, download_client());
  GetRequest get = send_get(client, link);
  get.cancel = request.cancel;
  get.timeout = request.timeout;
  FileSink sink;
  sink.destination = request.destination;
  sink.limit = request.limit;
  sink.progress = request.progress;
  sink.accept = request.accept;
  return receive_to_file(client, get, sink);
}

Status receive_to_file(const DownloadClient& client, OutboundRequest& request, const FileSink& sink) {
  const fs::path working = working_path_of(sink.destination);
  UniqueFd file;
  uint64_t expected = 0;
  uint64_t done = 0;
  uint64_t last_reported = 0;
  uint64_t handed_to_disk = 0;  // bytes whose writeback has started
  uint64_t previous_step = 0;   // where the step before the last one began
  std::string first_bytes;

  request.on_head = [&](const ResponseHead& head) -> Status {
    if (sink.check_head) {
      FEN_CHECK(sink.check_head(head));
    } else if (head.status < 200 || head.status > 299) {
      return AppError::invalid(didnt_start_text(head.status));
    }
    expected = head.length.value_or(0);
    // An unannounced length counts as 0 and passes here; the running count in on_body then
    // enforces the limit.
    if (expected > sink.limit) return sink.over_limit;
    std::error_code ec;
    fs::create_directories(sink.destination.parent_path(), ec);
    if (ec) return io_error_value(ec);
    file.reset(::open(working.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return io_error_from_errno(errno);
    return Unit{};
  };
  request.on_body = [&](std::string_view piece) -> Status {
    done += piece.size();
    if (done > sink.limit) return sink.over_limit;
    if (first_bytes.size() < 16) first_bytes.append(piece.substr(0, 16 - first_bytes.size()));
    FEN_CHECK(write_all(file.get(), piece));
    // At 8 MiB the first step starts and nothing is waited for; at 16 MiB the range from 8 to 16
    // starts and the one from 0 to 8 is waited for.
    if (done - handed_to_disk >= kWritebackStep) {
      // Start writing this step back, and wait for the one before it: the
      // disk keeps pace with the network and dirty memory stays small.
      // Failures show in the final sync.
      ::sync_file_range(file.get(), static_cast<off64_t>(handed_to_disk), static_cast<off64_t>(done - handed_to_disk),
                        SYNC_FILE_RANGE_WRITE);
      if (handed_to_disk > previous_step) {
        ::sync_file_range(file.get(), static_cast<off64_t>(previous_step),
                          static_cast<off64_t>(handed_to_disk - previous_step),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      }
      previous_step = handed_to_disk;
      handed_to_disk = done;
    }
    if (sink.progress && progress_due(done, expected, last_reported)) {
      last_reported = done;
      sink.progress(TransferProgress{done, std::max(expected, done)});
    }
    return Unit{};
  };

  // Acts only once this call has opened the file; a refusal at the head leaves an existing working
  // file untouched.
  auto discard = [&] {
    if (!file) return;
    file.reset();
    std::error_code ignored;
    fs::remove(working, ignored);
  };
  auto head = perform(client, request);
  if (!head.ok()) {
    discard();
    return head.error();
  }
  if (!file) {  // an answer that never opened the file cannot pass its head check
    return AppError::invalid(kDownloadDidntFinish);
  }
  if (sink.accept && !sink.accept(first_bytes)) {
    discard();
    return AppError::invalid(kDownloadDidntFinish);
  }
  // Released so that the result of close can be checked as well. Syncing comes before the rename
  // so that the destination never names contents whose sync failed; the first error is the one
  // returned.
  const int fd = file.release();
  int err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    std::error_code ignored;
    fs::remove(working, ignored);
    return io_error_from_errno(err);
  }
  // A failed rename leaves the working file; the next download recreates it.
  std::error_code ec;
  fs::rename(working, sink.destination, ec);
  if (ec) return io_error_value(ec);
  return Unit{};
}

// --- one transfer per destination ------------------------------------------------

struct DestinationLock::Slot {
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
};

namespace {

std::mutex g_slots_lock;  // "downloads lock"
// Weak entries: a slot lives only as long as a holder or waiter has it, and the next
// lock_destination sweeps out the expired ones.
std::map<std::string, std::weak_ptr<DestinationLock::Slot>> g_slots;

}  // namespace

DestinationLock::~DestinationLock() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->m);
    slot_->held = false;
  }
  slot_->cv.notify_all();
}

Result<DestinationLock> lock_destination(const fs::path& destination, const std::shared_ptr<CancelSignal>& cancel) {
  std::shared_ptr<DestinationLock::Slot> slot;
  {
    std::lock_guard lock(g_slots_lock);
    for (auto it = g_slots.begin(); it != g_slots.end();) {
      it = it->second.expired() ? g_slots.erase(it) : std::next(it);
    }
    auto& weak = g_slots[destination.string()];
    slot = weak.lock();
    if (!slot) {
      slot = std::make_shared<DestinationLock::Slot>();
      weak = slot;
    }
  }
  std::unique_lock lock(slot->m);
  // The cancel signal is not tied to the condition variable, so it is polled every 100 ms. It is
  // looked at only while the slot is held: a free slot is granted even after a cancel.
  while (slot->held) {
    if (cancel && cancel->is_cancelled()) return AppError::cancelled();
    slot->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  slot->held = true;
  DestinationLock out;
  out.slot_ = std::move(slot);
  return out;
}

}  // namespace fennlow::net
