/*
 * Turns errors into what callers and users get to see. On the way in, a system error code becomes
 * an AppError, with "no such file" split off from the other failures and the rest reduced to a
 * short English reason. On the way out, the error's kind selects a fixed code and a sentence, and
 * the JSON form carries both. The functions share no state, so they can be called in any order.
 */
#include "base/app_error.h"

#include <cerrno>

namespace fennlow {

const char* app_error_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PathNotAllowed: return "path_not_allowed";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::Io: return "io";
    case ErrorKind::NotMedia: return "not_media";
    case ErrorKind::BadProject: return "bad_project";
    case ErrorKind::Ffmpeg: return "ffmpeg";
    case ErrorKind::FfmpegMissing: return "ffmpeg_missing";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Offline: return "offline";
    case ErrorKind::Network: return "network";
    case ErrorKind::Server: return "server";
    case ErrorKind::SignedOut: return "signed_out";
    case ErrorKind::SignIn: return "sign_in";
    case ErrorKind::SignInTimeout: return "sign_in_timeout";
    case ErrorKind::DriveFull: return "drive_full";
    case ErrorKind::Conflict: return "conflict";
    case ErrorKind::TooBig: return "too_big";
    case ErrorKind::Keychain: return "keychain";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Platform: return "platform";
    case ErrorKind::Reconnect: return "reconnect";
    case ErrorKind::NotSetUp: return "not_set_up";
    case ErrorKind::Paused: return "paused";
  }
  // Reached only by a value outside the kinds listed. The switch has no default, which lets a
  // compiler that checks enum switches point out a newly added kind.
  return "invalid";
}

// What `text` must hold depends on the kind. Io, Ffmpeg, Server and SignIn put it after a colon as
// the reason; Invalid and Platform show it alone, so it has to be a full sentence; Reconnect and
// NotSetUp build it into the sentence as a name, so "Drive" gives "Connect your Drive account
// again." The other kinds ignore it.
std::string user_message(const AppError& e) {
  switch (e.kind) {
    case ErrorKind::PathNotAllowed: return "Fennlow can't open that file.";
    case ErrorKind::NotFound: return "That file is missing.";
    case ErrorKind::Io: return "Fennlow couldn't read or write a file: " + e.text;
    case ErrorKind::NotMedia: return "That file doesn't look like media Fennlow can use.";
    case ErrorKind::BadProject: return "That isn't a Fennlow project.";
    case ErrorKind::Ffmpeg: return "The video engine stopped: " + e.text;
    case ErrorKind::FfmpegMissing: return "The video engine is missing. Reinstall Fennlow.";
    case ErrorKind::Cancelled: return "Cancelled.";
    case ErrorKind::Offline: return "Fennlow can't reach Tessarin. Check your connection.";
    case ErrorKind::Network: return "Fennlow can't reach the internet. Check your connection.";
    case ErrorKind::Server: return "Tessarin didn't accept that: " + e.text;
    case ErrorKind::SignedOut: return "Please sign in again.";
    case ErrorKind::SignIn: return "Sign-in didn't finish: " + e.text;
    case ErrorKind::SignInTimeout: return "Sign-in took too long. Try again.";
    case ErrorKind::DriveFull: return "Your Drive is full.";
    case ErrorKind::Conflict: return "The Drive copy changed since you last saved.";
    case ErrorKind::TooBig: return "Big files stay on this computer.";
    case ErrorKind::Keychain: return "Fennlow couldn't use the system keychain.";
    case ErrorKind::Invalid: return e.text;
    case ErrorKind::Platform: return e.text;
    case ErrorKind::Reconnect: return "Connect your " + e.text + " account again.";
    case ErrorKind::NotSetUp: return e.text + " isn't set up in this build of Fennlow yet.";
    case ErrorKind::Paused: return "Paused.";
  }
  return e.text;
}

// The raw text isn't a member of its own: it reaches the reader only where user_message works it
// into the sentence.
Json app_error_to_json(const AppError& error) {
  Json j = Json::object();
  j["code"] = app_error_code(error.kind);
  j["message"] = user_message(error);
  return j;
}

// Replaces an "error" already in the object and leaves its other members alone.
void write_error_field(Json& object, const AppError& error) { object["error"] = app_error_to_json(error); }

std::string io_error_text(const std::error_code& ec) {
  // The numbers below are errno values, which another category doesn't share: std::io_errc::stream
  // is 1, as EPERM is on Linux, and would come out as "permission denied".
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) {
    return "other error";
  }
  switch (ec.value()) {
    case EACCES:
    case EPERM: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address in use";
    case EADDRNOTAVAIL: return "address not available";
    case ENETDOWN: return "network down";
    case EPIPE: return "broken pipe";
    case EEXIST: return "entity already exists";
    // EAGAIN is the same number on Linux and macOS, so it lands here too; a second case for it
    // would not compile there.
    case EWOULDBLOCK: return "operation would block";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ESTALE: return "stale network file handle";
    case EINVAL: return "invalid input parameter";
    case EILSEQ: return "invalid data";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
    case EDQUOT: return "quota exceeded";
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EDEADLK: return "deadlock";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS:
    case EOPNOTSUPP: return "unsupported";
    case ENOMEM: return "out of memory";
    case EINPROGRESS: return "in progress";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    // ENOENT also ends here when this is called directly, since io_error_value takes it out before
    // asking for a text.
    default: return "uncategorized error";
  }
}

// ENOENT is matched only in the two errno categories, for the same reason as in io_error_text.
AppError io_error_value(const std::error_code& ec) {
  if ((ec.category() == std::generic_category() || ec.category() == std::system_category()) && ec.value() == ENOENT) {
    return AppError::not_found();
  }
  return AppError::io(io_error_text(ec));
}

// Takes the number rather than reading errno itself, so the caller must save it before another
// call changes it.
AppError io_error_from_errno(int err) { return io_error_value(std::error_code(err, std::generic_category())); }

// A whole sentence, because user_message shows the text of an Invalid error unchanged.
AppError data_not_understood() { return AppError::invalid("Fennlow got data it didn't understand."); }

}  // namespace fennlow
