/*
 * Checks that a file was signed with a given Ed25519 key. Both entry points pass their text
 * through file_text, which undoes an optional outer base64 layer, then cut it into lines and
 * decode the base64 ones. minisign_verify_file takes the algorithm from the first two signature
 * bytes, checks the file or its digest, then checks the second signature over the trusted comment;
 * success needs both. No state is kept between calls.
 */
#include "shell/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace fennlow {

namespace {

// The old kind signs the file's own bytes, so the whole file must sit in memory; this caps it at
// 536,870,912 bytes. The hashed kind reads in blocks.
constexpr size_t kLegacyLimit = 512ull * 1024 * 1024;

AppError refused(const std::string& why) {
  return AppError::invalid("The update's signature is not valid: " + why + ".");
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') clean += c;
  }
  if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(clean.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off again. A 74-byte
  // signature is 100 characters with one "=": 75 decoded minus 1. A 64-byte one is 88 characters
  // with two: 66 minus 2.
  size_t pad = 0;
  if (clean.ends_with("==")) {
    pad = 2;
  } else if (clean.ends_with("=")) {
    pad = 1;
  }
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// The views point into `text`, so its owner must outlive them. A closing line break adds no empty
// line, but blank lines in between do count, and callers pick lines by position.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text itself when it reads as a minisign file, else the decoded base64.
std::string file_text(std::string_view text, std::string_view first_line_prefix) {
  if (text.starts_with(first_line_prefix)) return std::string(text);
  if (auto decoded = base64_decode(text)) {
    std::string s(decoded->begin(), decoded->end());
    if (s.starts_with(first_line_prefix)) return s;
  }
  // A bare key line ends up here: it decodes to key bytes rather than to the prefix, so it goes
  // back unchanged for parse_minisign_key.
  return std::string(text);
}

// `sig` must point at 64 readable bytes, which callers ensure by checking decoded sizes. Ed25519
// in OpenSSL takes no separate digest, hence the null one. A failed setup answers false, just like
// a wrong signature.
bool ed25519_verify(const std::array<uint8_t, 32>& pk, const uint8_t* sig, const uint8_t* msg, size_t len) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, sig, 64, msg, len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

std::optional<std::vector<uint8_t>> blake2b512_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_blake2b512(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return std::nullopt;
  }
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  std::vector<uint8_t> digest(64);
  unsigned int len = 0;
  // The loop ends at the end of the file or on a read error; only the first may give a digest, or
  // a partly read file would pass as whole.
  const bool ok = in.eof() && EVP_DigestFinal_ex(ctx, digest.data(), &len) == 1 && len == 64;
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  const std::string whole = file_text(text, "untrusted comment:");
  std::string_view key_line = whole;
  const auto lines = lines_of(whole);
  if (lines.size() >= 2 && lines[0].starts_with("untrusted comment:")) key_line = lines[1];
  auto raw = base64_decode(key_line);
  // 42 bytes are the letters "Ed", an 8-byte key id and the 32-byte key, which gives the offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return AppError::invalid("The update key is not a minisign public key.");
  }
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Status minisign_verify_file(const MinisignKey& key, std::string_view signature, const std::filesystem::path& file) {
  const std::string whole = file_text(signature, "untrusted comment:");
  const auto lines = lines_of(whole);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
    return refused("the signature file is malformed");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return refused("the signature file has no trusted comment");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the fixed offsets
  // below rely on this check.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return refused("the signature file is malformed");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return refused("the signature uses an unknown algorithm");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return refused("it was made with another key");
  const uint8_t* file_sig = sig->data() + 10;

  bool ok = false;
  if (prehashed) {
    auto digest = blake2b512_of(file);
    if (!digest) return AppError::io("the update could not be read");
    ok = ed25519_verify(key.public_key, file_sig, digest->data(), digest->size());
  } else {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return io_error_value(ec);
    if (size > kLegacyLimit) return refused("the file is too big for its signature kind");
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
      return AppError::io("the update could not be read");
    }
    ok = ed25519_verify(key.public_key, file_sig, bytes.data(), bytes.size());
  }
  if (!ok) return refused("the file does not match it");

  // The trusted comment is signed too, together with the file's signature.
  std::vector<uint8_t> signed_text(file_sig, file_sig + 64);
  // The signed text is the 64 signature bytes and then the comment without its label or line end,
  // so a 20-character comment makes 84 bytes. Including the label would make a good signature
  // fail.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  signed_text.insert(signed_text.end(), comment.begin(), comment.end());
  if (!ed25519_verify(key.public_key, global->data(), signed_text.data(), signed_text.size())) {
    return refused("its trusted comment was changed");
  }
  return ok_status();
}

}  // namespace fennlow
