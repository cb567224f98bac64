#pragma once
// One web address streamed to a file: into a working file beside the
// destination, within a size limit, with thinned progress and a cancel
// signal, renamed into place only when complete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/jobs.h"
#include "net/download_client.h"

namespace fennlow::net {

struct TransferProgress {
  uint64_t done = 0;
  uint64_t total = 0;  // the greater of the announced length and done
};

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;
  uint64_t limit = 0;
  // Called when progress is worth reporting; none for no reports.
  std::function<void(const TransferProgress&)> progress;
  // The job's signal; null for one that never fires.
  std::shared_ptr<CancelSignal> cancel;
  // For the whole transfer; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Judges the file's first bytes (up to 16) once it is complete; a refusal
  // leaves nothing behind.
  std::function<bool(std::string_view first_bytes)> accept;
};

// The destination with its extension replaced by "fennlow-part".
std::filesystem::path working_path_of(const std::filesystem::path& destination);

// "The download didn't start (404)."
std::string didnt_start_text(long status);

Status download_with_progress(const DownloadRequest& request);

// Where and how one answer's body is received into a file.
struct FileSink {
  std::filesystem::path destination;
  uint64_t limit = 0;
  // The failure when the body passes the limit.
  AppError over_limit = AppError::of(ErrorKind::TooBig);
  // Decides on the answer's head before anything is created; none admits 2xx
  // only, with "The download didn't start (N).".
  std::function<Status(const ResponseHead&)> check_head;
  std::function<void(const TransferProgress&)> progress;
  // Judges the file's first bytes (up to 16) once it is complete; a refusal
  // removes the working file.
  std::function<bool(std::string_view first_bytes)> accept;
};

// Sends the request and streams its answer into the destination's working
// file, synced and renamed into place when complete; any failure removes the
// working file. The request's own head and body callbacks are replaced.
Status receive_to_file(const DownloadClient& client, OutboundRequest& request, const FileSink& sink);

// Whether a download that has `done` bytes of an `expected` total (0: not
// announced) reports now, given the count of its last report.
bool progress_due(uint64_t done, uint64_t expected, uint64_t last_reported);

// Two transfers to one destination would share the working file: the
// second waits here for the first. Waiting ends early, with `cancelled`, when
// the signal fires.
class DestinationLock {
 public:
  DestinationLock() = default;
  DestinationLock(DestinationLock&&) = default;
  DestinationLock& operator=(DestinationLock&&) = default;
  ~DestinationLock();

  struct Slot;

 private:
  friend Result<DestinationLock> lock_destination(const std::filesystem::path&, const std::shared_ptr<CancelSignal>&);
  std::shared_ptr<Slot> slot_;
};

Result<DestinationLock> lock_destination(const std::filesystem::path& destination,
                                         const std::shared_ptr<CancelSignal>& cancel);

}  // namespace fennlow::net
