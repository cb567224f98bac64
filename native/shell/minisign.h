#pragma once
// Checking minisign signatures (Ed25519, through OpenSSL): the public key is
// the two-line key file (or its base64 text, as the configuration carries
// it); a signature file carries the signature over the BLAKE2b-512 hash of
// the file ("ED", or the file itself for the old "Ed") and a global signature
// over that signature and its trusted comment.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fennlow {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// Accepts the key file's text, its key line alone, or the base64 of the file.
Result<MinisignKey> parse_minisign_key(std::string_view text);
// Verifies `file` against a signature file's text (or the base64 of it).
// Refuses keys that do not match, bad signatures and malformed files.
Status minisign_verify_file(const MinisignKey& key, std::string_view signature, const std::filesystem::path& file);

}  // namespace fennlow
