/*
 * Pins the wording and the wire form of AppError values. A table pairs errors with the code and
 * sentence expected from them, and each row goes through the code lookup, the user message and the
 * JSON writer, so the three must agree. The other tests cover errno values turned into errors, and
 * an error written into one item of a batch.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "base/app_error.h"

using namespace fennlow;

TEST(AppError, CodesAndMessages) {
  struct Case {
    AppError error;
    const char* code;
    const char* message;
  };
  // The detail text lands in a different place by kind: after a colon for io, ffmpeg, server and
  // sign_in, as the whole message for invalid and platform, mid-sentence for reconnect, and at the
  // front for not_set_up.
  const Case cases[] = {
      {AppError::path_not_allowed(), "path_not_allowed", "Fennlow can't open that file."},
      {AppError::not_found(), "not_found", "That file is missing."},
      {AppError::io("permission denied"), "io", "Fennlow couldn't read or write a file: permission denied"},
      {AppError::of(ErrorKind::NotMedia), "not_media", "That file doesn't look like media Fennlow can use."},
      {AppError::of(ErrorKind::BadProject), "bad_project", "That isn't a Fennlow project."},
      {AppError::ffmpeg("it gave no reason"), "ffmpeg", "The video engine stopped: it gave no reason"},
      {AppError::of(ErrorKind::FfmpegMissing), "ffmpeg_missing", "The video engine is missing. Reinstall Fennlow."},
      {AppError::cancelled(), "cancelled", "Cancelled."},
      {AppError::of(ErrorKind::Offline), "offline", "Fennlow can't reach Tessarin. Check your connection."},
      {AppError::of(ErrorKind::Network), "network", "Fennlow can't reach the internet. Check your connection."},
      {AppError::of(ErrorKind::Server, "no"), "server", "Tessarin didn't accept that: no"},
      {AppError::of(ErrorKind::SignedOut), "signed_out", "Please sign in again."},
      {AppError::of(ErrorKind::SignIn, "denied"), "sign_in", "Sign-in didn't finish: denied"},
      {AppError::of(ErrorKind::SignInTimeout), "sign_in_timeout", "Sign-in took too long. Try again."},
      {AppError::of(ErrorKind::DriveFull), "drive_full", "Your Drive is full."},
      {AppError::of(ErrorKind::Conflict), "conflict", "The Drive copy changed since you last saved."},
      {AppError::of(ErrorKind::TooBig), "too_big", "Big files stay on this computer."},
      {AppError::of(ErrorKind::Keychain), "keychain", "Fennlow couldn't use the system keychain."},
      {AppError::invalid("That name isn't allowed."), "invalid", "That name isn't allowed."},
      {AppError::of(ErrorKind::Platform, "YouTube said no."), "platform", "YouTube said no."},
      {AppError::of(ErrorKind::Reconnect, "TikTok"), "reconnect", "Connect your TikTok account again."},
      {AppError::of(ErrorKind::NotSetUp, "LinkedIn"), "not_set_up",
       "LinkedIn isn't set up in this build of Fennlow yet."},
      {AppError::of(ErrorKind::Paused), "paused", "Paused."},
  };
  for (const auto& c : cases) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(app_error_code(c.error.kind), c.code);
    EXPECT_EQ(user_message(c.error), c.message);
    // The wire form keeps "code" before "message".
    EXPECT_EQ(app_error_to_json(c.error).dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
  }
}

TEST(AppError, IoErrorsByClass) {
  // A missing file gets a kind of its own; the errno values below share io and differ only in the
  // detail phrase.
  EXPECT_EQ(io_error_from_errno(ENOENT), AppError::not_found());
  EXPECT_EQ(io_error_from_errno(EACCES), AppError::io("permission denied"));
  EXPECT_EQ(io_error_from_errno(EISDIR), AppError::io("is a directory"));
  EXPECT_EQ(io_error_from_errno(ENOSPC), AppError::io("no storage space"));
  EXPECT_EQ(io_error_from_errno(EXDEV), AppError::io("cross-device link or rename"));
  EXPECT_EQ(io_error_from_errno(EEXIST), AppError::io("entity already exists"));
  // A number with no phrase of its own still becomes an io error, which the user reads as "Fennlow
  // couldn't read or write a file: uncategorized error".
  EXPECT_EQ(io_error_from_errno(12345), AppError::io("uncategorized error"));
}

TEST(AppError, BatchItemCarriesErrorField) {
  Json item{{"path", "/a.mp4"}};
  write_error_field(item, AppError::not_found());
  // Comparing the dumped text makes key order count: "path" stays first and "error" goes in behind
  // it, where sorted keys would swap them.
  EXPECT_EQ(item.dump(), R"({"path":"/a.mp4","error":{"code":"not_found","message":"That file is missing."}})");
  EXPECT_EQ(user_message(data_not_understood()), "Fennlow got data it didn't understand.");
}
