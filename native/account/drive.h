#pragma once
// The Drive: the user's file store kept by the identity service under
// "/api/apps/v1/drive/", reached with the identity access token. The checks
// and encoding of Drive paths and project ids, the authorised attempt (one
// retry after an expired token), the JSON request of the listing, usage and
// delete commands, and the mapping of refused answers to errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/account_state.h"
#include "base/json.h"
#include "base/result.h"
#include "core/project_id.h"
#include "ipc/dispatcher.h"
#include "net/download_client.h"

namespace fennlow {

inline constexpr const char* kDrivePathRefused = "That Drive path isn't allowed.";
inline constexpr const char* kDriveFileTooBig = "That Drive file is too big.";
// The largest file either way: 2 GiB.
inline constexpr uint64_t kDriveFileLimit = 2ull * 1024 * 1024 * 1024;

Result<std::string> encode_drive_path(std::string_view path);
// "/api/apps/v1/drive/files/" and the encoded path.
Result<std::string> drive_file_url(std::string_view path);
// The listing's query value: form encoding, spaces as "+"; two dots in a row
// anywhere are refused.
Result<std::string> encode_drive_prefix(std::string_view prefix);

// The error of a refused answer (its status outside 2xx and the caller's accepted ones).
AppError map_api_error(long status, const Json& answer);

// One try of an authorised request: sends it with the given "authorization"
// header line and answers the status it got.
using DriveAttempt = std::function<Result<long>(const std::string& authorization)>;

// At most two tries: a 401 to the first forgets the cached access token, so
// the second gets a new one by the refresh grant. Answers the last status.
Result<long> authorised_attempt(AccountState& state, const DriveAttempt& attempt);

// The full address of a Drive path (with its query).
std::string drive_url(const AccountState& state, const std::string& path);

// The outbound request of one attempt: its link checked, no redirect followed.
Result<net::OutboundRequest> drive_request(const AccountState& state, const std::string& path, std::string method,
                                           std::vector<std::string> headers);

// One authorised JSON request (30 s); a body that is not JSON reads as null.
Result<std::pair<Json, long>> api_request(AccountState& state, const std::string& method, const std::string& path,
                                          std::initializer_list<long> accepted = {});

// An answer body read as JSON, null when it is not JSON.
Json answer_json(std::string_view body);

void register_drive_commands(Dispatcher& dispatcher);

}  // namespace fennlow
