#pragma once
// The one-shot listener that a browser sign-in comes back to: 127.0.0.1 on a
// port the system chooses, "GET /callback" with the expected state, a short
// page for the browser and the code (or the reason there is none) for the
// caller. It reads connections side by side, so a client that says nothing
// holds up nobody; a head that does not arrive within 5 s is closed unanswered.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "base/result.h"
#include "core/jobs.h"

namespace fennlow {

class LoopbackListener;

struct LoopbackCallback {
  std::chrono::milliseconds wait{300'000};
  std::string expected_state;
  std::string expected_issuer;
  // The provider says it names itself in every answer: one without "iss" may
  // have come from another provider that was given the same address.
  bool issuer_required = false;
  // Ends the wait with `cancelled` once set; may be null.
  std::shared_ptr<CancelSignal> cancel;
};

// A bound listener and its port, or `sign_in` "couldn't listen for the answer".
Result<std::shared_ptr<LoopbackListener>> listen_loopback(boost::asio::io_context& io);
uint16_t loopback_port(const LoopbackListener& listener);
// Closes a listener that will not be waited on.
void close_loopback(LoopbackListener& listener);
// Waits for the callback and answers the browser; closes the listener.
Result<std::string> handle_loopback_callback(std::shared_ptr<LoopbackListener> listener, const LoopbackCallback& call);

// n bytes of the system's randomness as unpadded base64url (states, PKCE verifiers).
std::string pkce_pair(size_t n);
// The S256 challenge of a code verifier.
std::string pkce_challenge(std::string_view verifier);

// The pairs of a query, form-decoded, in their order.
std::vector<std::pair<std::string, std::string>> parse_loopback_request(std::string_view query);
// The whole page of an answer, for a title and a message.
std::string loopback_page(const std::string& title, const std::string& message);

}  // namespace fennlow
