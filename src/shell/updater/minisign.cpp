/*
 * Reads, writes, checks and makes minisign keys and signatures with libsodium's Ed25519 and
 * BLAKE2b. A signature holds two Ed25519 signatures. One covers the package: its bytes, or in the
 * prehashed form their BLAKE2b-512 digest. The other, the global one, covers that signature
 * followed by the trusted comment. Verifying checks the key id and the global signature through
 * check_signature_envelope before the package itself. Files are either hashed in 1 MiB reads or
 * mapped whole, and signing builds the same pair in finish_signature, so signature_file_text
 * writes what parse_signature reads back.
 */
#include "shell/updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "common/hashing.hpp"

namespace qm::shell::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kReadSize = 1 << 20;

using Hash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;  // BLAKE2b-512

// sodium_init runs at most once per process, even with concurrent callers, through call_once; each
// helper below that calls libsodium runs this first.
void init_sodium_once() {
  // Also picks the fastest implementations this processor allows.
  static std::once_flag once;
  std::call_once(once, [] {
    // Fails only where the system has no source of randomness, which verifying does not need.
    [[maybe_unused]] const int ready = sodium_init();
  });
}

// Splits on '\n', dropping a trailing '\r' so CRLF text parses alike, then drops trailing empty
// lines only; empty lines inside stay and count toward the callers' line checks. Example:
// "a\r\nb\n\n" gives {"a", "b", ""} and then {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Answers nothing both when the text is not base64 and when it decodes to another length, so
// callers can read fixed offsets without further bounds checks.
std::optional<std::vector<std::uint8_t>> decode_exactly(std::string_view text, std::size_t size) {
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::copy(from, from + N, out.begin());
}

std::string os_text(int error) { return std::strerror(error); }

// Reads with pread from offset 0 in 1 MiB chunks until a read answers zero, so the descriptor's
// own position is neither used nor moved. An interrupted read is retried and any other error
// fails. The 64-byte digest is what the prehashed form signs.
Result<Hash> hash_file(int fd) {
  init_sodium_once();
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::uint8_t> buffer(kReadSize);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("o pacote não pôde ser lido: " + os_text(errno));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    at += n;
  }
  Hash hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return hash;
}

// The in-memory counterpart of hash_file: the same bytes give the same digest.
Hash hash_bytes(std::span<const std::uint8_t> bytes) {
  init_sodium_once();
  Hash hash{};
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  return hash;
}

// The whole file, mapped read-only, for the legacy form whose signature covers the bytes themselves.
class MappedFile {
 public:
  // An empty file is not mapped, since mmap refuses a zero length. data stays null and size zero,
  // so bytes() answers an empty span.
  static Result<MappedFile> map(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail("o pacote não pôde ser lido: " + os_text(errno));
    MappedFile file;
    file.size_ = static_cast<std::size_t>(info.st_size);
    if (file.size_ == 0) return file;
    void* at = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return fail("o pacote não pôde ser lido: " + os_text(errno));
    file.data_ = static_cast<const std::uint8_t*>(at);
    return file;
  }
  // The source is left null so that only one object unmaps; assignment is deleted.
  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// The 64 signature bytes followed directly by the trusted comment's text, with no separator
// between them.
std::vector<std::uint8_t> global_message(const Ed25519Signature& signature, std::string_view trusted_comment) {
  std::vector<std::uint8_t> message(signature.begin(), signature.end());
  message.insert(message.end(), trusted_comment.begin(), trusted_comment.end());
  return message;
}

// True only when libsodium accepts the detached signature for this message under the key's 32
// public bytes.
bool ed25519_verifies(const Ed25519Signature& signature, std::span<const std::uint8_t> message,
                      const MinisignPublicKey& key) {
  init_sodium_once();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

Ed25519Signature ed25519_sign(std::span<const std::uint8_t> message, const MinisignSecretKey& key) {
  init_sodium_once();
  Ed25519Signature signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.key.data());
  return signature;
}

Status verify_message(std::span<const std::uint8_t> message, const MinisignSignature& signature,
                      const MinisignPublicKey& key) {
  if (!ed25519_verifies(signature.signature, message, key))
    return fail("a assinatura do pacote não confere: o arquivo não é o que foi assinado");
  return {};
}

// Signs the message first, then signs that signature plus the comment as the global signature,
// exactly the pair check_signature_envelope and verify_message check.
MinisignSignature finish_signature(std::span<const std::uint8_t> message, const MinisignSecretKey& key,
                                   bool prehashed, std::string_view trusted_comment) {
  MinisignSignature out;
  out.prehashed = prehashed;
  out.key_id = key.key_id;
  out.signature = ed25519_sign(message, key);
  out.trusted_comment = std::string(trusted_comment);
  out.global_signature = ed25519_sign(global_message(out.signature, trusted_comment), key);
  return out;
}

}  // namespace

// Upper-case hex of the id read from its last byte to its first. Example: bytes {0xEF, 0xBE, 0, 0,
// 0, 0, 0, 0} give "000000000000BEEF" and then "BEEF".
std::string key_id_text(const KeyId& id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    text += hex[*it >> 4];
    text += hex[*it & 0x0F];
  }
  // As minisign prints it: without leading zeros.
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// Takes the key line alone or after one untrusted comment line. The line decodes to 42 bytes: the
// "Ed" tag, 8 id bytes at offset 2 and 32 key bytes at offset 10.
Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("chave pública ilegível: esperava a linha de comentário e a linha da chave");
  auto bytes = decode_exactly(lines[0], 42);
  if (!bytes) return fail("chave pública ilegível: a linha da chave não tem 42 bytes em base64");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("chave pública ilegível: o algoritmo não é Ed25519");
  MinisignPublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

// The setting holds the whole public key file, comment line included, in base64; once decoded it
// is parsed like the file.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return fail("chave pública ilegível: a configuração não está em base64");
  return parse_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

// Writes the form parse_public_key reads: a comment line naming the id, then the tag, id and key
// as one base64 line.
std::string public_key_file_text(const MinisignPublicKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return std::string(kUntrustedPrefix) + "minisign public key " + key_id_text(key.key_id) + "\n" +
         base64_encode(bytes) + "\n";
}

Result<MinisignSecretKey> parse_secret_key(std::string_view text, std::optional<std::string_view> password) {
  // "Ed", the key derivation ("Sc" or none), "B2", salt (32), opslimit (8), memlimit (8), then the 104 bytes of
  // id, secret key and checksum, encrypted by a scrypt stream when there is a key derivation.
  constexpr std::size_t kSize = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
  init_sodium_once();
  auto lines = lines_of(text);
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("chave secreta ilegível");
  auto bytes = decode_exactly(lines[0], kSize);
  if (!bytes) return fail("chave secreta ilegível: a linha da chave não tem o tamanho de uma chave minisign");
  std::vector<std::uint8_t>& b = *bytes;
  if (b[0] != 'E' || b[1] != 'd' || b[4] != 'B' || b[5] != '2')
    return fail("chave secreta ilegível: algoritmos desconhecidos");
  // A view into b, so the XOR below decrypts in place inside the decoded bytes.
  std::span<std::uint8_t> sealed(b.data() + 54, 104);
  if (b[2] == 'S' && b[3] == 'c') {
    if (!password) return fail("a chave secreta está protegida por senha e nenhuma senha foi dada");
    // Reads the 8 bytes at `at` as an unsigned little-endian number.
    auto little_endian = [&](std::size_t at) {
      std::uint64_t value = 0;
      for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
      return value;
    };
    // scrypt turns the password and salt into exactly 104 stream bytes. XORing them over the
    // sealed bytes decrypts, and the stream is wiped right after.
    std::array<std::uint8_t, 104> stream{};
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(), password->size(),
                                           b.data() + 6, little_endian(38),
                                           static_cast<std::size_t>(little_endian(46))) != 0)
      return fail("a senha da chave secreta não pôde ser aplicada (memória insuficiente?)");
    for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] ^= stream[i];
    sodium_memzero(stream.data(), stream.size());
  } else if (b[2] != 0 || b[3] != 0) {
    return fail("chave secreta ilegível: derivação de chave desconhecida");
  }
  // The sealed bytes hold the 8-byte id first, then the 64-byte secret key, whose last 32 bytes
  // are its public half, then a 32-byte checksum at offset 72.
  MinisignSecretKey key;
  copy_into(key.key_id, sealed.data());
  copy_into(key.key, sealed.data() + 8);
  // An encrypted key carries a checksum of what it seals (minisign leaves it empty in an unencrypted one): a
  // wrong password shows there. Either way the public half must be the one the secret half makes.
  bool intact = true;
  // The checksum covers the two tag bytes, then the id and the secret key (72 bytes).
  if (b[2] == 'S') {
    std::array<std::uint8_t, 32> checksum{};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, checksum.size());
    crypto_generichash_update(&state, b.data(), 2);
    crypto_generichash_update(&state, sealed.data(), 8 + 64);
    crypto_generichash_final(&state, checksum.data(), checksum.size());
    intact = std::equal(checksum.begin(), checksum.end(), sealed.begin() + 72);
  }
  std::array<std::uint8_t, 32> made_public{};
  std::array<std::uint8_t, 64> made_secret{};
  // Regenerates the pair from the key's first 32 bytes as a seed and compares public halves, so a
  // wrong password or damaged key fails even without a checksum.
  crypto_sign_seed_keypair(made_public.data(), made_secret.data(), key.key.data());
  const bool consistent = std::equal(made_public.begin(), made_public.end(), key.key.begin() + 32);
  // Both the derived secret and the decoded file are wiped before either answer.
  sodium_memzero(made_secret.data(), made_secret.size());
  sodium_memzero(b.data(), b.size());
  if (!intact) return fail("senha errada para a chave secreta");
  if (!consistent) return fail(password ? "senha errada para a chave secreta" : "chave secreta danificada");
  return key;
}

// The public half is the last 32 bytes of libsodium's 64-byte secret key.
MinisignPublicKey public_key_of(const MinisignSecretKey& key) {
  MinisignPublicKey out;
  out.key_id = key.key_id;
  copy_into(out.key, key.key.data() + 32);
  return out;
}

// Exactly four lines: the untrusted comment, a 74-byte line of tag, id and signature, the trusted
// comment, and the 64-byte global signature. "ED" marks the prehashed form and "Ed" the form
// signing the raw bytes.
Result<MinisignSignature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return fail("assinatura ilegível: esperava quatro linhas");
  if (!lines[0].starts_with(kUntrustedPrefix)) return fail("assinatura ilegível: falta o comentário não confiável");
  auto first = decode_exactly(lines[1], 2 + 8 + 64);
  if (!first) return fail("assinatura ilegível: a linha da assinatura não tem 74 bytes em base64");
  MinisignSignature out;
  const auto& f = *first;
  if (f[0] == 'E' && f[1] == 'D') out.prehashed = true;
  else if (f[0] == 'E' && f[1] == 'd') out.prehashed = false;
  else return fail("assinatura ilegível: algoritmo desconhecido");
  copy_into(out.key_id, f.data() + 2);
  copy_into(out.signature, f.data() + 10);
  if (!lines[2].starts_with(kTrustedPrefix)) return fail("assinatura ilegível: falta o comentário confiável");
  // Stored without its prefix, which is the text the global signature covers.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_exactly(lines[3], 64);
  if (!global) return fail("assinatura ilegível: a assinatura do comentário confiável não tem 64 bytes");
  copy_into(out.global_signature, global->data());
  return out;
}

// The untrusted comment is written as given and is covered by neither signature; everything else
// mirrors parse_signature.
std::string signature_file_text(const MinisignSignature& signature, std::string_view untrusted_comment) {
  std::vector<std::uint8_t> first{'E', static_cast<std::uint8_t>(signature.prehashed ? 'D' : 'd')};
  first.insert(first.end(), signature.key_id.begin(), signature.key_id.end());
  first.insert(first.end(), signature.signature.begin(), signature.signature.end());
  return std::string(kUntrustedPrefix) + std::string(untrusted_comment) + "\n" + base64_encode(first) + "\n" +
         std::string(kTrustedPrefix) + signature.trusted_comment + "\n" +
         base64_encode(std::span<const std::uint8_t>(signature.global_signature)) + "\n";
}

// The key ids are compared before any cryptography, so a package signed with another key fails
// with both ids named. The global signature then ties the trusted comment to this signature.
Status check_signature_envelope(const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (signature.key_id != key.key_id)
    return fail("o pacote foi assinado com a chave " + key_id_text(signature.key_id) +
                ", não com a chave de atualização deste programa (" + key_id_text(key.key_id) + ")");
  if (!ed25519_verifies(signature.global_signature, global_message(signature.signature, signature.trusted_comment),
                        key))
    return fail("o comentário confiável da assinatura não confere");
  return {};
}

// After the envelope, the prehashed form hashes the file and verifies the digest; otherwise the
// whole file is mapped and verified as it is.
Status verify_file(int fd, const MinisignSignature& signature, const MinisignPublicKey& key) {
  if (auto envelope = check_signature_envelope(signature, key); !envelope) return envelope;
  if (signature.prehashed) {
    auto hash = hash_file(fd);
    if (!hash) return fail(hash.error());
    return verify_message(*hash, signature, key);
  }
  auto mapped = MappedFile::map(fd);
  if (!mapped) return fail(mapped.error());
  return verify_message(mapped->bytes(), signature, key);
}

Status verify_bytes(std::span<const std::uint8_t> bytes, const MinisignSignature& signature,
                    const MinisignPublicKey& key) {
  if (auto envelope = check_signature_envelope(signature, key); !envelope) return envelope;
  // The prehashed form verifies the digest of the bytes, not the bytes themselves.
  if (signature.prehashed) return verify_message(hash_bytes(bytes), signature, key);
  return verify_message(bytes, signature, key);
}

Result<MinisignSignature> sign_file(int fd, const MinisignSecretKey& key, bool prehashed,
                                    std::string_view trusted_comment) {
  // `prehashed` chooses what gets signed: the file's digest, or the mapped file itself.
  if (prehashed) {
    auto hash = hash_file(fd);
    if (!hash) return fail(hash.error());
    return finish_signature(*hash, key, true, trusted_comment);
  }
  auto mapped = MappedFile::map(fd);
  if (!mapped) return fail(mapped.error());
  return finish_signature(mapped->bytes(), key, false, trusted_comment);
}

MinisignSignature sign_bytes(std::span<const std::uint8_t> bytes, const MinisignSecretKey& key, bool prehashed,
                             std::string_view trusted_comment) {
  if (prehashed) return finish_signature(hash_bytes(bytes), key, true, trusted_comment);
  return finish_signature(bytes, key, false, trusted_comment);
}

}  // namespace qm::shell::updater
