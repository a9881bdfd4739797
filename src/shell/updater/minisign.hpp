#pragma once
// minisign signatures: Ed25519 over the file's BLAKE2b-512 hash (the current form, algorithm "ED") or over the
// file itself (the legacy form, "Ed"), made with a key named by an 8-byte id, plus a second signature over the
// first one and the trusted comment, so that comment cannot be altered either.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::shell::updater {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSecretKey {
  KeyId key_id{};
  std::array<std::uint8_t, 64> key{};  // Ed25519 secret key (seed and public key)
};

struct MinisignSignature {
  bool prehashed = true;
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  Ed25519Signature global_signature{};
};

// The key id as minisign writes it: upper-case hex without leading zeros, the id read as a little-endian number.
std::string key_id_text(const KeyId& id);

// A public-key file ("untrusted comment: …" line, then the key line), or the key line alone.
Result<MinisignPublicKey> parse_public_key(std::string_view text);
// The update settings' form: the standard base64 encoding of a whole public-key file.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64_of_file);
std::string public_key_file_text(const MinisignPublicKey& key);

// A secret-key file as minisign writes it, unencrypted (-W) or encrypted with a password.
Result<MinisignSecretKey> parse_secret_key(std::string_view text, std::optional<std::string_view> password);
MinisignPublicKey public_key_of(const MinisignSecretKey& key);

Result<MinisignSignature> parse_signature(std::string_view text);
std::string signature_file_text(const MinisignSignature& signature, std::string_view untrusted_comment);

// What can be checked before the file is read: the key id, and the signature over the trusted comment.
Status check_signature_envelope(const MinisignSignature& signature, const MinisignPublicKey& key);

// The whole check of a file (an open descriptor, read from its start); a prehashed signature is verified while the
// file streams through in small pieces, a legacy one needs the file mapped whole.
Status verify_file(int fd, const MinisignSignature& signature, const MinisignPublicKey& key);
Status verify_bytes(std::span<const std::uint8_t> bytes, const MinisignSignature& signature,
                    const MinisignPublicKey& key);

// Signs a file (descriptor read from its start) or bytes the way minisign does.
Result<MinisignSignature> sign_file(int fd, const MinisignSecretKey& key, bool prehashed,
                                    std::string_view trusted_comment);
MinisignSignature sign_bytes(std::span<const std::uint8_t> bytes, const MinisignSecretKey& key, bool prehashed,
                             std::string_view trusted_comment);

}  // namespace qm::shell::updater
