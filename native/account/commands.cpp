/*
 * Answers the page's account commands by combining two sessions: the account service's own and the
 * identity provider's. The handlers here take the shared AccountState from the call, talk to the
 * service, and give back JSON or an AppError. Storing or deleting a session happens under the
 * store lock, taken only after the network request has ended. Answers that describe a user pass
 * through user_json, which fills gaps in the account's data from the identity user. Log-in and
 * sign-up also send this computer's identity, kept in a file in the data folder.
 */
#include "account/commands.h"

#include <unistd.h>

#include "account/drive.h"
#include "account/identity.h"
#include "account/tokens.h"
#include "base/lower.h"
#include "base/random.h"
#include "base/text.h"
#include "core/atomic_write.h"
#include "core/file_io.h"
#include "net/url.h"

namespace fennlow {

namespace {

constexpr std::chrono::seconds kConfigTimeout{8};
constexpr std::chrono::seconds kDeleteTimeout{20};

std::string trim_spaces(std::string_view text) { return std::string(trim_unicode_space(text)); }

// True for an empty text, so callers check the length first. The cast matters: isxdigit is
// undefined for negative char values.
bool hex_run(std::string_view text) {
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Groups of 8, 4, 4, 4 and 12 hex digits. The length is tested first, which keeps the fixed
// positions and substr calls in range.
bool hyphenated(std::string_view t) {
  return t.size() == 36 && t[8] == '-' && t[13] == '-' && t[18] == '-' && t[23] == '-' && hex_run(t.substr(0, 8)) &&
         hex_run(t.substr(9, 4)) && hex_run(t.substr(14, 4)) && hex_run(t.substr(19, 4)) && hex_run(t.substr(24));
}

// A session file that fails to load counts as no identity user, since the account user alone is
// enough for an answer.
std::optional<User> identity_user(AccountState& state) {
  auto loaded = load_session_file(state);
  return loaded.ok() ? loaded.value() : std::nullopt;
}

AccountState& account(Call& call) { return call.state<AccountState>("account"); }

// Answers null, meaning nobody is signed in, when the file can't be read, no session is stored or
// the text holds no valid user. Only a failure to load the stored session is reported as an error.
Result<Json> restore_session(Call& call) {
  auto& state = account(call);
  // The file first: without a session there is nothing to unlock the keyring for.
  auto text = read_file(state.data_dir / "fennlow-account.json", 64 * 1024);
  if (!text.ok()) return Json(nullptr);
  FEN_TRY(stored, load_account_session(state));
  if (!stored) return Json(nullptr);
  auto parsed = parse_json(text.value());
  auto user = parsed ? parse_account_user(*parsed) : std::nullopt;
  if (!user) return Json(nullptr);
  return user_json(identity_user(state), *user);
}

Result<Json> account_check(Call& call) {
  auto& state = account(call);
  FEN_TRY(user, refresh_account_session(state));
  return user_json(identity_user(state), user);
}

Result<Json> account_config(Call& call) {
  auto& state = account(call);
  auto answer = service_request(account_api_url(state, "config"), "GET", std::nullopt, {"accept: application/json"},
                                kConfigTimeout);
  // No answer at all is Offline; an answer that isn't JSON is Network. The HTTP status plays no
  // part in the choice.
  if (!answer.ok()) return AppError::of(ErrorKind::Offline);
  auto parsed = parse_json(answer->body);
  if (!parsed) return AppError::of(ErrorKind::Network);
  return std::move(*parsed);
}

Result<Json> account_password(Call& call) {
  auto& state = account(call);
  const bool signup = call.args.flag("signup");
  const std::string email = call.args.text("email");
  const std::string password = call.args.text("password");
  const std::optional<std::string> name = call.args.opt_text("name");
  FEN_TRY(device, device_identity(state));
  // The e-mail and name are trimmed, but the password is sent exactly as typed, because spaces may
  // belong to it. A missing name goes out as an empty string.
  const Json body{{"email", trim_spaces(email)},
                  {"password", password},
                  {"name", name ? trim_spaces(*name) : std::string()},
                  {"device", device.name},
                  {"deviceId", device.device_id}};
  auto answer = account_post(state, signup ? "signup" : "login", body);
  if (!answer.ok()) {
    // Nobody needs to be signed in for this request, so SignedOut here means refused credentials
    // and gets a message that says so.
    if (answer.error().kind == ErrorKind::SignedOut) {
      return AppError::of(ErrorKind::SignIn, "That email and password do not match.");
    }
    return answer.error();
  }
  auto session = parse_account_session(answer.value());
  if (!session) return data_not_understood();
  std::lock_guard lock(state.store_lock);
  FEN_TRY(user, store_account_session(state, *session));
  // This way in yields no identity user, so "sub" is empty in the answer.
  return user_json(std::nullopt, user);
}

Result<Json> account_forgot(Call& call) {
  auto& state = account(call);
  const std::string email = call.args.text("email");
  FEN_CHECK(account_post(state, "forgot", Json{{"email", trim_spaces(email)}}));
  return Json(nullptr);
}

Result<Json> account_delete(Call& call) {
  auto& state = account(call);
  // Without a token the command ends here, before anything is deleted at the service or on this
  // computer.
  FEN_TRY(token, account_access_token(state));
  auto answer = service_request(account_api_url(state, "me"), "DELETE", std::nullopt,
                                {"authorization: Bearer " + token}, kDeleteTimeout);
  if (!answer.ok()) return AppError::of(ErrorKind::Offline);
  if ((answer->status >= 200 && answer->status <= 299) || answer->status == 401) {
    std::lock_guard lock(state.store_lock);
    // A 401 to a token that was fresh a moment ago: the account is already
    // gone at the service. Either way nobody is signed in here any more, and
    // the page goes back to the gate.
    delete_account_session(state);
    revoke_session(state);
    return Json(nullptr);
  }
  auto parsed = net::parse_url(state.account_base);
  return AppError::of(ErrorKind::Server, (parsed ? parsed->host : state.account_base) +
                                             " could not delete the account just now. Try again in a minute.");
}

// Telling the service is a best effort: its answer is ignored, and the local sessions go even when
// it can't be reached. The refresh token has to be loaded before the deletion, as the logout
// request carries it.
Result<Json> sign_out(Call& call) {
  auto& state = account(call);
  auto stored = load_account_session(state);
  if (stored.ok() && stored.value()) (void)account_post(state, "logout", Json{{"refreshToken", *stored.value()}});
  std::lock_guard lock(state.store_lock);
  delete_account_session(state);
  revoke_session(state);
  return Json(nullptr);
}

Result<Json> client_id(Call& call) { return Json(current_client_id(account(call))); }

Result<Json> device_info(Call& call) {
  FEN_TRY(device, device_identity(account(call)));
  return Json{{"deviceId", device.device_id}, {"name", device.name}, {"platform", device.platform}};
}

}  // namespace

// Trims again after each cut, so "studio .local.local" becomes "studio .local", then "studio". A
// bare ".local" is cut to nothing and takes the fallback name. Each repeat drops six bytes, so the
// loop ends.
std::string device_name_from(std::string host) {
  for (;;) {
    std::string t = trim_spaces(host);
    if (t.size() >= 6 && t.ends_with(".local")) {
      host = t.substr(0, t.size() - 6);
      continue;
    }
    host = t;
    break;
  }
  if (host.empty()) return "This computer";
  return first_code_points(host, 60);
}

// The length picks the form: 32 plain hex digits, 36 with hyphens, 38 with braces around those, or
// 45 with the nine characters of "urn:uuid:" in front, in either case. The UUID's version digits
// aren't checked.
bool is_accepted_device_id(std::string_view t) {
  if (t.size() == 32) return hex_run(t);
  if (t.size() == 36) return hyphenated(t);
  if (t.size() == 38) return t.front() == '{' && t.back() == '}' && hyphenated(t.substr(1, 36));
  if (t.size() == 45) {
    return ascii_lower(t.substr(0, 9)) == "urn:uuid:" && hyphenated(t.substr(9));
  }
  return false;
}

// The lock spans both the read and the write, so two first callers get the same id. A file that is
// unreadable or holds no accepted id is replaced by a new UUID.
Result<DeviceIdentity> device_identity(AccountState& state) {
  DeviceIdentity device;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it off.
  char host[256] = {};
  device.name = device_name_from(::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string());
  std::lock_guard lock(state.device_lock);
  const auto path = state.data_dir / "device-id";
  auto text = read_file(path, 4096);
  if (text.ok()) {
    const std::string id = trim_spaces(text.value());
    if (is_accepted_device_id(id)) {
      // Kept in the form the file has, only trimmed; rewriting it could make the service see
      // another device.
      device.device_id = id;
      return device;
    }
  }
  device.device_id = uuid_v4_text();
  // A failed write fails the call: an id that was not kept would differ next time.
  FEN_CHECK(write_file_atomic(path, device.device_id));
  return device;
}

// The account's own name and picture win; the identity user's are used only where the account has
// none. With neither, the name is empty and the picture null.
Json user_json(const std::optional<User>& identity, const AccountUser& account) {
  std::string name = account.name;
  if (name.empty() && identity && identity->name) name = *identity->name;
  Json picture = nullptr;
  if (account.picture) {
    picture = *account.picture;
  } else if (identity && identity->picture) {
    picture = *identity->picture;
  }
  return Json{{"sub", identity ? identity->sub : std::string()},
              {"accountId", account.id},
              {"email", account.email},
              {"name", name},
              {"picture", picture}};
}

void register_account_commands(Dispatcher& d) {
  d.add("sign_in", answer<sign_in_command>);
  d.add("restore_session", answer<restore_session>);
  d.add("account_check", answer<account_check>);
  d.add("account_config", answer<account_config>);
  d.add("account_password", answer<account_password>);
  d.add("account_forgot", answer<account_forgot>);
  d.add("account_delete", answer<account_delete>);
  d.add("sign_out", answer<sign_out>);
  d.add("client_id", answer<client_id>);
  d.add("device_info", answer<device_info>);
  register_drive_commands(d);
}

}  // namespace fennlow
