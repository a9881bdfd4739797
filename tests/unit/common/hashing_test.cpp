/*
 * Checks SHA-256 against known vectors and across split updates. It also checks Base64 encoding
 * with padding, strict decoding, and the shape of random version-4 UUIDs.
 */
#include <gtest/gtest.h>

#include "common/hashing.hpp"
#include "common/uuid.hpp"

namespace {

TEST(Hashing, Sha256KnownVectorsAndIncremental) {
  EXPECT_EQ(qm::to_hex(qm::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qm::to_hex(qm::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  qm::Sha256 pieces;
  pieces.update("a");
  // An empty update must leave the hash state unchanged.
  pieces.update("");
  pieces.update("bc");
  EXPECT_EQ(pieces.finish(), qm::sha256("abc"));
}

TEST(Hashing, Base64RoundTripAndRejects) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}};
  for (const auto& c : cases) {
    EXPECT_EQ(qm::base64_encode(std::string_view(c.plain)), c.encoded);
    auto decoded = qm::base64_decode(c.encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
  // Refused inputs: short padding, too much padding, data after padding, a character outside the
  // alphabet, and a leading pad.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) EXPECT_FALSE(qm::base64_decode(bad)) << bad;
}

TEST(Uuid, VersionFourShape) {
  const std::string a = qm::uuid_v4(), b = qm::uuid_v4();
  ASSERT_EQ(a.size(), 36u);
  EXPECT_NE(a, b);
  // Position 14 holds the version digit, and position 19 holds the variant, which must be one of
  // 8, 9, a or b.
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (int dash : {8, 13, 18, 23}) EXPECT_EQ(a[dash], '-');
}

}  // namespace
