/*
 * Declares SHA-256 over bytes or text, whole or fed in pieces, lowercase hex, and base64 both
 * ways. Sha256 keeps its OpenSSL context behind the opaque State, so this header pulls in no
 * OpenSSL, and it cannot be copied because it owns that context. Decoding reports bad input as
 * nullopt.
 */
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256, so a download can be hashed while its bytes arrive.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
std::string to_hex(std::span<const std::uint8_t> bytes);

// Standard base64 with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qm
