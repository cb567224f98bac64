/*
 * Sends a request until it gives a final answer, runs out of attempts or is stopped.
 * `send_with_retry` drives the rest: it classes each status, works out a wait from the backoff or
 * from the server's headers, and sleeps in a way a `StopSignal` can interrupt. A stop has two
 * parts, a value that tells the reason and a fired signal that wakes waiters, so code woken by the
 * signal reads the value afterwards. The header and date helpers give none for what they can't
 * read, which makes the caller fall back to the next source.
 */
#include "social/retry.h"

#include <strings.h>

#include <cmath>
#include <ctime>
#include <random>
#include <thread>

#include "base/numbers.h"
#include "base/random.h"
#include "net/download_client.h"
#include "social/readers.h"

namespace fennlow::social {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The parts are views into `text`, so they are valid only as long as it is. Runs of spaces yield
// no empty parts.
std::vector<std::string_view> split_spaces(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// Reads the form "Sun, 06 Nov 1994 08:49:37 GMT", which gives 9,075 * 86,400 + 31,777 =
// 784,111,777. The weekday must be present but isn't checked.
std::optional<int64_t> http_date(std::string_view text) {
  const auto parts = split_spaces(text);
  if (parts.size() != 6 || parts[5] != "GMT") return std::nullopt;
  const auto day = parse_i64(parts[1]);
  const auto year = parse_i64(parts[3]);
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    if (parts[2] == kMonths[m]) month = m + 1;
  }
  if (!day || !year || month == 0) return std::nullopt;
  const std::string_view time = parts[4];
  std::vector<std::string_view> hms;
  size_t start = 0;
  // Runs one step past the end so that the last field, which no colon follows, is pushed too.
  for (size_t i = 0; i <= time.size(); ++i) {
    if (i == time.size() || time[i] == ':') {
      hms.push_back(time.substr(start, i - start));
      start = i + 1;
    }
  }
  if (hms.size() != 3) return std::nullopt;
  int64_t v[3];
  for (int i = 0; i < 3; ++i) {
    if (hms[i].empty() || hms[i].front() == '+') return std::nullopt;
    const auto n = parse_u64(hms[i]);
    if (!n || *n > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    v[i] = static_cast<int64_t>(*n);
  }
  // With this bound and the one on the time fields, the arithmetic below can't overflow int64_t.
  if (*year < INT32_MIN || *year > INT32_MAX || *day < INT32_MIN || *day > INT32_MAX) return std::nullopt;
  return days_from_civil(*year, static_cast<unsigned>(month), *day) * 86'400 + v[0] * 3'600 + v[1] * 60 + v[2];
}

bool retryable_transport(const AppError& e) {
  return e.kind == ErrorKind::Network || (e.kind == ErrorKind::Invalid && e.text == net::kDownloadDidntFinish);
}

// For use once the signal has fired: a signal that fired without a stop value was closed by its
// writer, and that counts as cancelled.
std::optional<AppError> stop_reason_after_fire(const StopSignal& signal) {
  if (auto r = read_stop_signal(signal)) return r;
  return AppError::cancelled();  // the writer is gone
}

}  // namespace

StatusClass classify_status(uint16_t s) {
  if ((s >= 200 && s <= 299) || s == 308) return StatusClass::ok;
  if (s == 408 || s == 500 || s == 502 || s == 503 || s == 504) return StatusClass::retry;
  if (s == 429) return StatusClass::rate_limited;
  if (s == 401) return StatusClass::auth;
  return StatusClass::fail;
}

// Doubles the base `n` times, caps it, then keeps between half and all of it depending on the
// jitter. With a base of 1 s and a cap of 30 s, n = 3 gives 4 to 8 s, and n = 5 gives 15 to 30 s,
// since 32 is capped first.
std::chrono::nanoseconds backoff_delay(const RetryPolicy& policy, uint32_t n, double jitter) {
  const uint32_t k = std::min<uint32_t>(n, 20);
  const double base = std::chrono::duration<double>(policy.base).count();
  const double cap = std::chrono::duration<double>(policy.cap).count();
  double d = std::min(base * std::ldexp(1.0, static_cast<int>(k)), cap);
  // The negated comparison also turns a NaN jitter into 0.
  if (!(jitter >= 0)) jitter = 0;
  jitter = std::min(jitter, 1.0);
  d *= 0.5 + 0.5 * jitter;
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(d * 1e9)));
}

double random_jitter() {
  unsigned char b[2] = {0, 0};
  random_bytes(b, 2);
  // Dividing by the largest 16-bit value makes both 0 and 1 reachable.
  return static_cast<double>(b[0] | (b[1] << 8)) / 65535.0;
}

std::optional<std::string> header_text(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    // Lengths are compared first because neither text needs a terminator within `k.size()` bytes,
    // and a mere prefix must not match.
    if (k.size() != name.size() || strncasecmp(k.data(), name.data(), k.size()) != 0) continue;
    for (const unsigned char c : v) {
      // The first header of that name decides: if its value holds control or non-ASCII bytes the
      // answer is none, even if a later one would read.
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return v;
  }
  return std::nullopt;
}

// Gives seconds to wait. `retry_after` may be a number of seconds or a date; only when it reads as
// neither is the reset time used, which is an instant in Unix seconds. At `now` 1,000 a reset of
// 1,060 gives 60, and an instant already past gives 0.
std::optional<uint64_t> retry_after_delay(const std::optional<std::string>& retry_after,
                                          const std::optional<std::string>& rate_limit_reset, int64_t now) {
  if (retry_after) {
    const std::string_view t = trim_space(*retry_after);
    if (!t.empty() && t.front() != '-') {
      if (auto n = parse_u64(t)) return *n;
    }
    if (auto instant = http_date(t)) {
      const int64_t left = *instant - now;
      return left < 1 ? 0 : static_cast<uint64_t>(left);
    }
  }
  if (rate_limit_reset) {
    if (auto reset = parse_i64(trim_space(*rate_limit_reset))) {
      int64_t left = 0;
      // The subtraction overflows only when the two signs differ, so the sign of `reset` tells
      // whether it lies far in the past or far ahead.
      if (__builtin_sub_overflow(*reset, now, &left)) return *reset < 0 ? 0 : UINT64_MAX;
      return left < 1 ? 0 : static_cast<uint64_t>(left);
    }
  }
  return std::nullopt;
}

void StopSignal::write(uint8_t value) {
  // The value is stored before the signal fires, so that a waiter woken by it finds the reason.
  // Writing 0 wakes nobody.
  value_ = value;
  if (value != 0) fired_->cancel();
}

void StopSignal::close() { fired_->cancel(); }

std::optional<AppError> read_stop_signal(const StopSignal& signal) {
  switch (signal.value()) {
    case 1: return AppError::of(ErrorKind::Paused);
    case 2: return AppError::cancelled();
    default: return std::nullopt;
  }
}

// Gives the stop's reason, or none after the full delay. Without a signal the sleep can't be
// interrupted.
std::optional<AppError> sleep_unless_stopped(std::chrono::nanoseconds delay, const StopSignal* signal) {
  if (signal == nullptr) {
    std::this_thread::sleep_for(delay);
    return std::nullopt;
  }
  if (auto r = read_stop_signal(*signal)) return r;
  // Rounded up, so a delay of 0.4 ms waits 1 ms instead of not at all.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
  if (signal->fired()->wait_for(ms)) return stop_reason_after_fire(*signal);
  return std::nullopt;
}

std::optional<std::chrono::nanoseconds> rate_limit_wait(const RetryPolicy& policy, std::optional<uint64_t> server_wait,
                                                        std::chrono::nanoseconds backoff) {
  // Without a hint from the server the wait is at least four times the base, longer than an early
  // backoff would be.
  if (!server_wait) return std::max<std::chrono::nanoseconds>(backoff, 4 * policy.base);
  // None means the server asks for more than the policy allows; `send_with_retry` then hands back
  // the rate-limited answer instead of waiting.
  if (*server_wait > static_cast<uint64_t>(policy.max_server_wait.count())) return std::nullopt;
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(*server_wait), backoff);
}

Result<Answer> send_with_retry(const RetryPolicy& policy, const RequestMaker& maker, const StopSignal* signal,
                               Resend resend) {
  // Without a signal the try gets one that never fires.
  const auto never = std::make_shared<CancelSignal>();
  uint32_t tries = 0;
  for (;;) {
    if (signal != nullptr) {
      if (auto r = read_stop_signal(*signal)) return *r;
    }
    bool reached = false;
    auto outcome = maker(signal != nullptr ? signal->fired() : never, reached);
    ++tries;
    // Checked before the outcome is looked at, so a stop wins even over an answer that has just
    // arrived.
    if (signal != nullptr && signal->fired()->is_cancelled()) return *stop_reason_after_fire(*signal);
    std::optional<std::chrono::nanoseconds> wait;
    if (!outcome.ok()) {
      const AppError& e = outcome.error();
      // In the strict mode a transport failure is retried only if the maker left `reached` false;
      // once it is set, the request may already have had an effect.
      const bool again = retryable_transport(e) && (resend == Resend::usual || !reached);
      if (tries >= policy.attempts || !again) return AppError::of(ErrorKind::Network);
      // `tries` was already raised, so the first wait uses exponent 0, the plain base.
      wait = backoff_delay(policy, tries - 1, random_jitter());
    } else {
      const Answer& a = outcome.value();
      const auto cls = classify_status(a.status);
      // On the last attempt the answer is returned whatever its status, so callers must still
      // check it.
      if (tries >= policy.attempts) return outcome;
      if (cls == StatusClass::retry) {
        if (resend == Resend::only_when_nothing_done) {
          // 408 and a 503 that says when to come back did nothing; 500, 502
          // and 504 may have spent the code or the refresh token.
          const bool nothing_done =
              a.status == 408 || (a.status == 503 && header_text(a.headers, "retry-after").has_value());
          if (!nothing_done) return outcome;
        }
        const auto backoff = backoff_delay(policy, tries - 1, random_jitter());
        wait = backoff;
        // Only the strict mode follows the server's hint on a 503; the usual mode relies on the
        // backoff alone.
        if (resend == Resend::only_when_nothing_done && a.status == 503) {
          const auto d = retry_after_delay(header_text(a.headers, "retry-after"), std::nullopt, std::time(nullptr));
          if (d) {
            if (*d > static_cast<uint64_t>(policy.max_server_wait.count())) return outcome;
            wait = std::max<std::chrono::nanoseconds>(std::chrono::seconds(*d), backoff);
          }
        }
      } else if (cls == StatusClass::rate_limited) {
        const auto d = retry_after_delay(header_text(a.headers, "retry-after"),
                                         header_text(a.headers, "x-rate-limit-reset"), std::time(nullptr));
        wait = rate_limit_wait(policy, d, backoff_delay(policy, tries - 1, random_jitter()));
        if (!wait) return outcome;
      } else {
        return outcome;
      }
    }
    if (auto r = sleep_unless_stopped(*wait, signal)) return *r;
  }
}

}  // namespace fennlow::social
