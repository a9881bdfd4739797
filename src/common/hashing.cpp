/*
 * Implements the helpers over OpenSSL's EVP interface, except base64 decoding, which is done by
 * hand. Sha256 owns one digest context, made and initialised in its constructor and freed in its
 * destructor; update feeds it and finish writes the 32-byte digest, and the one-shot sha256
 * overloads wrap a fresh Sha256.
 */
#include "common/hashing.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  // A context that cannot be made or initialised throws, so every Sha256 that exists holds a ready
  // context.
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 unavailable");
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span is skipped, so its possibly null data pointer never reaches OpenSSL.
  if (!bytes.empty()) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest.data(), &length);
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High nibble first, e.g. byte 0xAB gives "ab".
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Room for four characters per started group of three bytes, e.g. 4 bytes give 8; the string is
  // cut to the count EVP_EncodeBlock reports, and empty input never calls it.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = bytes.empty() ? 0
                              : EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Only padded text is accepted, so every group is exactly four characters.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      std::uint32_t value = 0;
      if (c == '=') {
        // Padding only at the very end, and at most two characters of it.
        if (i + 4 != text.size() || j < 2) return std::nullopt;
        ++padding;
      } else {
        if (padding) return std::nullopt;
        auto pos = alphabet.find(c);
        if (pos == std::string_view::npos) return std::nullopt;
        value = static_cast<std::uint32_t>(pos);
      }
      // Each character adds six bits and padding adds zeros, e.g. "TQ==" gives 19 and 16, group
      // 0x4D0000, and with two pads only the top byte 0x4D is kept.
      group = (group << 6) | value;
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

}  // namespace qm
