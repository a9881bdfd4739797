/*
 * Tests the updater's minisign layer: parsing public keys, signatures and secret keys, verifying
 * signatures over memory and over file descriptors in both the prehashed and legacy forms, and
 * reading a package size from a trusted comment. Fixed texts made by the minisign command check
 * compatibility with real tool output. Keys from make_test_key and signatures from sign_bytes
 * drive the tampering and round-trip cases. Refusals are checked by their error text, mostly by
 * prefix, so rewording a message in the verifier or parser means updating the expected strings
 * here.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fd.hpp"
#include "common/hashing.hpp"
#include "config/app_config.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "support/updater/update_packages.hpp"

namespace qm::shell::updater {
namespace {

using test::make_test_key;

// Reinterprets the string's characters as unsigned bytes without copying, so the span is only
// valid while the viewed text lives; every caller here passes a literal or a local string that
// outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Made with Debian's minisign 0.11 (`minisign -G -W`, then `-S` and `-S -l` with the trusted comments below).
constexpr std::string_view kMessage = "Quillmora update package\n";
// The key and both signatures below come from one minisign key pair, and the id in the key's
// comment is what key_id_text must reproduce.
constexpr std::string_view kPublicKey =
    "untrusted comment: minisign public key 924D2CBDF04B31E\n"
    "RWQeswTfy9IkCdnDoNWRoLDzOJZfhhHTakGYEDded+n16Nrz7RUy/SmE\n";
// The prehashed form; its trusted comment carries the word "hashed", and the test expects
// parse_signature to report prehashed for it.
constexpr std::string_view kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQeswTfy9IkCTirlttzXWn6LV2D52L8P+hpvMt8O9dw9pD23fLOfhWZKbpHSSpni47F0+oJgoaIU+ZDkYkNvl7VTB8HtHCNMAM=\n"
    "trusted comment: timestamp:1 file:msg.txt hashed\n"
    "cU1jL8orFpy6MD298mltjF2tHXuDpEFc/JdqvpScGHY+7tNfY1u37wejzZTGOQ1+zNwL2CBYGHHsPECLeVOYCg==\n";
// The legacy form of the same message, signed with the same key, whose trusted comment lacks
// "hashed".
constexpr std::string_view kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQeswTfy9IkCWDsVO4+ac6A+LdVuvuVXUZj46hP6Xvml7Sz6T8Hi4cs1zc+d0bROLKlBo/sTuV5ml64nquAmG7uwIDYyiL6pQI=\n"
    "trusted comment: timestamp:1 file:msg.txt\n"
    "A+EDCx0JP+wsmeiXDgqt4LqTImD5auKenPEOfiqtlN/uDSvJMPr1dSkRPxJxoN8GsxBb+N5xU6l0ckY97iWqDA==\n";

TEST(Minisign, VerifiesWhatTheMinisignCommandSigned) {
  auto key = parse_public_key(kPublicKey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), "924D2CBDF04B31E");
  // Each pair holds a signature text and the form that parse_signature is expected to detect from
  // it.
  for (auto [text, prehashed] : {std::pair{kPrehashed, true}, std::pair{kLegacy, false}}) {
    auto signature = parse_signature(text);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_TRUE(verify_bytes(bytes_of(kMessage), *signature, *key)) << text;
    // One added character must fail both forms, so verification depends on the message bytes and
    // not just on a well-formed signature.
    EXPECT_FALSE(verify_bytes(bytes_of("Quillmora update package!\n"), *signature, *key)) << text;
  }
  // The trusted comment comes back without its "trusted comment: " prefix.
  EXPECT_EQ(parse_signature(kPrehashed)->trusted_comment, "timestamp:1 file:msg.txt hashed");
}

// The built-in setting is base64 of a whole key file, so a key line swapped in under a stale
// comment would make the decoded first line name a different id than the parsed key has.
TEST(Minisign, TheCompiledInKeyIsTheOneItsCommentNames) {
  auto context = config::build_app_context(config::AssetTable({}, {}));
  ASSERT_TRUE(context);
  const std::string setting = context->config.plugin_settings["updater"]["pubkey"];
  auto key = parse_public_key_setting(setting);
  ASSERT_TRUE(key) << key.error();
  auto file = base64_decode(setting);
  const std::string text(file->begin(), file->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key " + key_id_text(key->key_id) + "\n")) << text;
}

// Every way a signature can fail to vouch for the bytes, for both forms: each is refused with its reason.
TEST(Minisign, RefusesWhatTheKeyDidNotSign) {
  // A second key lets cases substitute signatures that the first key never made.
  const auto key = make_test_key();
  const auto other = make_test_key();
  const std::string bytes(100'000, 'q');
  for (bool prehashed : {true, false}) {
    // The good signature is checked first, so each refusal below comes from its one spoiled part
    // and not from a broken baseline.
    const MinisignSignature good = sign_bytes(bytes_of(bytes), key.secret, prehashed, "timestamp:1\tfile:p.tar.gz");
    ASSERT_TRUE(verify_bytes(bytes_of(bytes), good, key.pub));

    struct Case {
      const char* what;
      std::function<void(MinisignSignature&, std::string&, MinisignPublicKey&)> spoil;
      const char* reason;
    };
    // Read together, the expected reasons give the order the verifier reports failures in: a key
    // id mismatch first, then the global signature over the signature and trusted comment, and the
    // package bytes last; flipping the form passes the global check and fails only on the bytes.
    const std::vector<Case> cases = {
        {"one byte of the file changed", [](auto&, auto& b, auto&) { b[500] = 'x'; }, "a assinatura do pacote não confere"},
        {"the file cut short", [](auto&, auto& b, auto&) { b.pop_back(); }, "a assinatura do pacote não confere"},
        {"signed by another key", [&](auto& s, auto&, auto&) { s = sign_bytes(bytes_of(bytes), other.secret, prehashed, "c"); },
         "o pacote foi assinado com a chave"},
        {"another key under the same id",
         [&](auto& s, auto&, auto&) {
           // Re-signed with the other key and then labelled with the first key's id, so the id
           // check passes and the failure shows at the global signature.
           s = sign_bytes(bytes_of(bytes), other.secret, prehashed, "timestamp:1\tfile:p.tar.gz");
           s.key_id = key.pub.key_id;
         },
         "o comentário confiável da assinatura não confere"},
        {"the trusted comment altered", [](auto& s, auto&, auto&) { s.trusted_comment += " "; },
         "o comentário confiável da assinatura não confere"},
        {"the global signature altered", [](auto& s, auto&, auto&) { s.global_signature[3] ^= 1; },
         "o comentário confiável da assinatura não confere"},
        {"the signature altered", [](auto& s, auto&, auto&) { s.signature[0] ^= 1; },
         "o comentário confiável da assinatura não confere"},
        {"the other form claimed", [](auto& s, auto&, auto&) { s.prehashed = !s.prehashed; },
         "a assinatura do pacote não confere"},
        {"the key's id differs", [](auto&, auto&, auto& k) { k.key_id[0] ^= 1; }, "o pacote foi assinado com a chave"},
    };
    // Every case spoils fresh copies of the signature, data and key, so no change leaks into the
    // next case.
    for (const auto& c : cases) {
      MinisignSignature signature = good;
      std::string data = bytes;
      MinisignPublicKey with = key.pub;
      c.spoil(signature, data, with);
      auto verified = verify_bytes(bytes_of(data), signature, with);
      // The form is printed with the case name because each case runs once per form.
      ASSERT_FALSE(verified) << c.what << (prehashed ? " (prehashed)" : " (legacy)");
      EXPECT_TRUE(verified.error().starts_with(c.reason)) << c.what << ": " << verified.error();
    }
  }
}

TEST(Minisign, FilesVerifyAsTheirBytesDo) {
  const auto key = make_test_key();
  test::ScratchFolder folder("minisign");
  const auto file = folder.path() / "package.tar.gz";
  std::string bytes;
  // The char conversion of i * 7 wraps, so the three million bytes vary instead of repeating one
  // value.
  for (int i = 0; i < 3'000'000; ++i) bytes += static_cast<char>(i * 7);
  test::write_file(file, bytes);
  for (bool prehashed : {true, false}) {
    // sign_file_text produces a complete signature file for the file on disk, which
    // parse_signature reads back.
    auto signature = parse_signature(test::sign_file_text(file, key, prehashed));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, prehashed);
    // The file and its bytes in memory give the same answer, and so does a file that differs in its last byte.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(verify_file(fd.get(), *signature, key.pub));
    EXPECT_TRUE(verify_bytes(bytes_of(bytes), *signature, key.pub));
    std::string changed = bytes;
    changed.back() ^= 1;
    test::write_file(folder.path() / "changed", changed);
    // The changed file differs only in its last byte, so a check that stopped before the end would
    // accept it.
    UniqueFd other(::open((folder.path() / "changed").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(verify_file(other.get(), *signature, key.pub));
  }
  test::write_file(folder.path() / "empty", "");
  // One descriptor serves both forms; the file is empty, so the first read leaves nothing to
  // consume before the second.
  UniqueFd empty(::open((folder.path() / "empty").c_str(), O_RDONLY | O_CLOEXEC));
  for (bool prehashed : {true, false}) {
    auto signature = parse_signature(test::sign_file_text(folder.path() / "empty", key, prehashed));
    EXPECT_TRUE(verify_file(empty.get(), *signature, key.pub)) << prehashed;
  }
}

TEST(Minisign, SignatureAndKeyFilesRoundTripAndBadOnesAreRefused) {
  const auto key = make_test_key();
  const auto signature = sign_bytes(bytes_of(kMessage), key.secret, true, "timestamp:5");
  // The signature is written out under a new untrusted comment and parsed again; both signatures
  // and the trusted comment must survive unchanged.
  auto again = parse_signature(signature_file_text(signature, "a comment"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->signature, signature.signature);
  EXPECT_EQ(again->global_signature, signature.global_signature);
  EXPECT_EQ(again->trusted_comment, "timestamp:5");
  auto pub = parse_public_key_setting(key.setting());
  ASSERT_TRUE(pub) << pub.error();
  EXPECT_EQ(pub->key, key.pub.key);
  EXPECT_EQ(pub->key_id, key.pub.key_id);
  // The key line alone, as `minisign -P` takes it, and with CR LF line ends.
  EXPECT_TRUE(parse_public_key("RWQeswTfy9IkCdnDoNWRoLDzOJZfhhHTakGYEDded+n16Nrz7RUy/SmE"));
  // CR LF ends only the first line here; the rest is the prehashed text after its first newline.
  EXPECT_TRUE(parse_signature(std::string("untrusted comment: x\r\n") +
                              std::string(kPrehashed.substr(kPrehashed.find('\n') + 1))));

  // The four lines of the prehashed signature with short comments, which the bad cases below spoil
  // one at a time.
  const std::string lines[4] = {"untrusted comment: x",
                                "RUQeswTfy9IkCTirlttzXWn6LV2D52L8P+hpvMt8O9dw9pD23fLOfhWZKbpHSSpni47F0+oJgoaIU+ZDkYkNvl7VTB8HtHCNMAM=",
                                "trusted comment: t",
                                "cU1jL8orFpy6MD298mltjF2tHXuDpEFc/JdqvpScGHY+7tNfY1u37wejzZTGOQ1+zNwL2CBYGHHsPECLeVOYCg=="};
  auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  // In order: no text, a missing fourth line, a first line without its prefix, a signature line
  // missing its first four characters, changed leading algorithm characters, a trusted comment
  // without its prefix, and extra base64 on the global signature.
  const std::vector<std::pair<std::string, std::string>> bad_signatures = {
      {"", "assinatura ilegível: esperava quatro linhas"},
      {join({lines[0], lines[1], lines[2]}), "assinatura ilegível: esperava quatro linhas"},
      {join({"comment: x", lines[1], lines[2], lines[3]}), "assinatura ilegível: falta o comentário não confiável"},
      {join({lines[0], lines[1].substr(4), lines[2], lines[3]}), "assinatura ilegível: a linha da assinatura"},
      {join({lines[0], "RXQ" + lines[1].substr(3), lines[2], lines[3]}), "assinatura ilegível: algoritmo desconhecido"},
      {join({lines[0], lines[1], "t", lines[3]}), "assinatura ilegível: falta o comentário confiável"},
      {join({lines[0], lines[1], lines[2], lines[3] + "AAAA"}), "assinatura ilegível: a assinatura do comentário"},
  };
  for (const auto& [text, reason] : bad_signatures) {
    auto parsed = parse_signature(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with(reason)) << parsed.error();
  }
  // Empty text, text that is not base64, a key line cut short, and a key line with its leading
  // characters changed.
  for (const char* bad : {"", "not base64!", "RWQeswTfy9IkCdnDoNWRoLDzOJZfhhHTakGYEDded+n16Nrz7RUy",
                          "UWQeswTfy9IkCdnDoNWRoLDzOJZfhhHTakGYEDded+n16Nrz7RUy/SmE"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  // "%%%" is not valid base64, so the setting is refused before any key file is read.
  EXPECT_FALSE(parse_public_key_setting("%%%"));
}

// A secret-key file laid out as `minisign -G -W` writes it: no key derivation and an empty checksum.
std::string unencrypted_key_file(const MinisignSecretKey& key, char kdf_first = 0, char kdf_second = 0) {
  // Zero kdf characters mark the key as not derived; callers pass other pairs to reach the
  // password-protected and unknown-derivation refusals.
  std::vector<std::uint8_t> bytes = {'E', 'd', static_cast<std::uint8_t>(kdf_first),
                                     static_cast<std::uint8_t>(kdf_second), 'B', '2'};
  // Forty-eight zero bytes sit before the key id, and the 32 zero bytes added after the key are
  // the empty checksum.
  bytes.resize(bytes.size() + 32 + 8 + 8, 0);
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  bytes.resize(bytes.size() + 32, 0);
  return "untrusted comment: minisign secret key\n" + base64_encode(bytes) + "\n";
}

TEST(Minisign, ReadsSecretKeysAndRefusesDamagedOnes) {
  const auto key = make_test_key();
  auto read = parse_secret_key(unencrypted_key_file(key.secret), std::nullopt);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->key, key.secret.key);
  EXPECT_EQ(read->key_id, key.secret.key_id);
  // Signing with the key read back and verifying under the original public key shows that the
  // parsed key is usable, not just field-equal.
  EXPECT_TRUE(verify_bytes(bytes_of(kMessage), sign_bytes(bytes_of(kMessage), *read, true, "c"), key.pub));

  MinisignSecretKey damaged = key.secret;
  damaged.key[40] ^= 1;  // the public half no longer matches the secret half
  // Unlike the prefix checks elsewhere, these reasons must match the whole error; "RWQ=" decodes
  // to far fewer bytes than a key file needs.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {unencrypted_key_file(damaged), "chave secreta danificada"},
      {unencrypted_key_file(key.secret, 'S', 'c'), "a chave secreta está protegida por senha e nenhuma senha foi dada"},
      {unencrypted_key_file(key.secret, 'X', 'x'), "chave secreta ilegível: derivação de chave desconhecida"},
      {"untrusted comment: x\nRWQ=\n", "chave secreta ilegível: a linha da chave não tem o tamanho de uma chave minisign"},
      {"", "chave secreta ilegível"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_secret_key(text, std::nullopt);
    ASSERT_FALSE(parsed) << reason;
    EXPECT_EQ(parsed.error(), reason);
  }
}

// The package length a trusted comment vouches for: a field of its own among minisign's, or nothing.
TEST(Minisign, TheTrustedCommentGivesThePackagesLengthOnlyInItsOwnField) {
  using Size = std::optional<std::uint64_t>;
  // The size counts only as its own field, at the start or after a tab, named exactly size, with a
  // decimal value that fits in 64 bits, so 18446744073709551615 is accepted as the largest.
  const std::vector<std::pair<std::string, Size>> given = {
      {"timestamp:1700000000\tfile:quillmora.tar.gz\thashed\tsize:20480", 20480},
      {"size:7\ttimestamp:1700000000", 7},
      {"size:0", 0},
      {"size:18446744073709551615", ~std::uint64_t{0}},
      // Signed by an older release script, or by minisign itself.
      {"timestamp:1700000000\tfile:quillmora.tar.gz\thashed", std::nullopt},
      {"release 0.3.0", std::nullopt},
      {"", std::nullopt},
      // Only a field that is the size: a file named after one, or another field ending in it, is not.
      {"timestamp:1\tfile:size:20480", std::nullopt},
      {"timestamp:1\tfilesize:20480", std::nullopt},
      {"timestamp:1 size:20480", std::nullopt},
  };
  for (const auto& [comment, size] : given) {
    auto read = signed_package_size(comment);
    // A comment without a size field is a success holding nullopt, not an error.
    ASSERT_TRUE(read) << comment << ": " << read.error();
    EXPECT_EQ(*read, size) << comment;
  }
  // A size field that is present but malformed is an error rather than absent: empty, with a unit,
  // signed, spaced, 18446744073709551616 (one past the 64-bit maximum) or hexadecimal.
  for (const std::string comment : {"size:", "size:12kB", "size:-1", "size:+1", "size: 1", "size:18446744073709551616",
                                    "timestamp:1\tsize:0x10"}) {
    auto read = signed_package_size(comment);
    ASSERT_FALSE(read) << comment;
    EXPECT_TRUE(read.error().starts_with("a assinatura do pacote traz um tamanho inválido: size:")) << read.error();
  }
}

}  // namespace
}  // namespace qm::shell::updater
