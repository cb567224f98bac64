#pragma once
// The one retry discipline of every social request: a bounded number of
// tries, exponential back-off with jitter, a network's rate-limit answer
// honoured up to a ceiling, and a stop signal (pause, cancel) that ends both
// the waits and the request in flight at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/jobs.h"

namespace fennlow::social {

struct RetryPolicy {
  std::chrono::milliseconds base{800};
  std::chrono::milliseconds cap{60'000};
  std::chrono::seconds max_server_wait{900};
  uint32_t attempts = 6;
};

enum class StatusClass { ok, retry, rate_limited, auth, fail };
StatusClass classify_status(uint16_t status);

// base × 2^min(n, 20), at most cap, scaled by 0.5 + 0.5 × jitter.
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, uint32_t n, double jitter);
// Two bytes of the system's randomness as a number in [0, 1].
double random_jitter();

using Headers = std::vector<std::pair<std::string, std::string>>;
// The first value of a header (names compared without case), only when every
// byte is a tab or printable ASCII.
std::optional<std::string> header_text(const Headers& headers, std::string_view name);
// Seconds to wait from a Retry-After (seconds or an HTTP date) or, failing
// that, an x-rate-limit-reset (Unix seconds); none when neither reads.
std::optional<uint64_t> retry_after_delay(const std::optional<std::string>& retry_after,
                                          const std::optional<std::string>& rate_limit_reset, int64_t now);

// A one-writer cell that an upload job's task listens to: 0 run, 1 pause,
// 2 cancel. Once it asks to stop (or its writer is gone) it stays fired.
class StopSignal {
 public:
  StopSignal() : fired_(std::make_shared<CancelSignal>()) {}
  void write(uint8_t value);
  // The writer is gone: readers waiting for a change stop with `cancelled`.
  void close();
  uint8_t value() const { return value_.load(); }
  // Set once the signal asks to stop; requests in flight are aborted by it.
  const std::shared_ptr<CancelSignal>& fired() const { return fired_; }

 private:
  std::atomic<uint8_t> value_{0};
  std::shared_ptr<CancelSignal> fired_;
};

// paused for 1, cancelled for 2, none for 0.
std::optional<AppError> read_stop_signal(const StopSignal& signal);
// Sleeps for `delay`; with a signal, ends early with its stop reason.
std::optional<AppError> sleep_unless_stopped(std::chrono::nanoseconds delay, const StopSignal* signal);

// A network's whole answer.
struct Answer {
  uint16_t status = 0;
  Headers headers;
  std::string body;
};

// One complete try: builds and sends the request and reads the whole answer.
// `stop` aborts it in flight; `reached_server` is set when any byte was sent.
// A transport failure is `network` (worth another try), `invalid` "The
// download didn't finish." (the body broke off; worth another try),
// `cancelled` (the stop), or anything else (final).
using RequestMaker = std::function<Result<Answer>(const std::shared_ptr<CancelSignal>& stop, bool& reached_server)>;

// Requests that create something at the server (a code exchange, a token
// refresh that rotates its refresh token) are sent again only when nothing
// reached the server or the answer says nothing was done.
enum class Resend { usual, only_when_nothing_done };

// Sends through the policy; the final answer whatever its status, or
// `network` when no answer came, or the stop reason.
Result<Answer> send_with_retry(const RetryPolicy& policy, const RequestMaker& maker, const StopSignal* signal,
                               Resend resend = Resend::usual);

// The wait before the next try after a 429 (none: the answer is final).
std::optional<std::chrono::nanoseconds> rate_limit_wait(const RetryPolicy& policy, std::optional<uint64_t> server_wait,
                                                        std::chrono::nanoseconds backoff);

}  // namespace fennlow::social
