#pragma once
// The account's page commands: browser sign-in, restoring the session at
// start, e-mail log-in and sign-up, the forgotten password, deleting the
// account, signing out, this computer's identity and the sign-in client id.
#include <optional>

#include "account/id_token.h"
#include "account/session.h"
#include "ipc/dispatcher.h"

namespace fennlow {

struct DeviceIdentity {
  std::string device_id;
  std::string name;
  std::string platform = "linux";
};

// The signed-in user as the page keeps it.
Json user_json(const std::optional<User>& identity, const AccountUser& account);
Result<DeviceIdentity> device_identity(AccountState& state);
// The host name as a device name: trailing ".local"s gone, trimmed, at most 60
// characters, "This computer" when nothing is left.
std::string device_name_from(std::string host);
// Whether a "device-id" text is a UUID in one of the accepted forms.
bool is_accepted_device_id(std::string_view text);

// The browser sign-in (its own file).
Result<Json> sign_in_command(Call& call);

void register_account_commands(Dispatcher& dispatcher);

}  // namespace fennlow
