/*
 * Checks the hub-address helpers one table at a time. parse_hub_address accepts https with any
 * host but plain http only for the local names listed, and it refuses any address that carries a
 * path, user, query or another scheme. listing_url and file_url join a parsed hub with a model
 * identity. encode_url_path escapes path text, and stall_text words a timeout with no bytes
 * received. Each result is compared with literal expected text.
 */
#include <gtest/gtest.h>

#include "common/http_get.hpp"
#include "meetings/download/hub_address.hpp"

namespace qm::meetings {
namespace {

TEST(HubAddress, HttpsAnywhereAndPlainHttpOnlyOnThisMachine) {
  struct Case {
    const char* url;
    std::optional<std::string> base;  // nothing: refused
    // Expected plain_http flag, which defaults to false so the https rows can leave it out.
    bool plain = false;
  };
  // The second row shows that one trailing slash is dropped from the base. The refused rows
  // include look-alikes such as 127.0.0.1.example.com, localhost.evil and [::2], so a local host
  // must match exactly, not by prefix.
  const std::vector<Case> cases = {
      {"https://huggingface.co", "https://huggingface.co"},
      {"https://huggingface.co/", "https://huggingface.co"},
      {"https://mirror.example:8443", "https://mirror.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", true},
      {"http://localhost:1", "http://localhost:1", true},
      {"http://[::1]:9000", "http://[::1]:9000", true},
      {"http://huggingface.co", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      {"http://localhost.evil:80", std::nullopt},
      {"http://[::2]:80", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"https://", std::nullopt},
      {"https://host/path", std::nullopt},
      {"https://user@host", std::nullopt},
      {"https://host?x=1", std::nullopt},
      {"huggingface.co", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hub = parse_hub_address(c.url);
    if (!c.base) {
      ASSERT_FALSE(hub) << c.url;
      // The refusal is a fixed prefix followed by the exact input text, checked row by row.
      EXPECT_EQ(hub.error(), "endereço do hub recusado: " + std::string(c.url)) << c.url;
      continue;
    }
    ASSERT_TRUE(hub) << c.url;
    EXPECT_EQ(hub->base, *c.base);
    EXPECT_EQ(hub->plain_http, c.plain) << c.url;
  }
}

TEST(HubAddress, BuildsTheListingAndFileAddresses) {
  const HubAddress hub{"https://huggingface.co", false};
  const ModelIdentity identity{"owner/parakeet", "0123456789abcdef0123456789abcdef01234567"};
  // The listing lives under /api/models/<repo>/tree/<revision> and a file under
  // /<repo>/resolve/<revision>/<path>. The path keeps its slashes, so a file in a subfolder
  // resolves as one URL.
  EXPECT_EQ(listing_url(hub, identity),
            "https://huggingface.co/api/models/owner/parakeet/tree/0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(file_url(hub, identity, "sub/encoder-model.int8.onnx"),
            "https://huggingface.co/owner/parakeet/resolve/0123456789abcdef0123456789abcdef01234567/"
            "sub/encoder-model.int8.onnx");
}

TEST(HubAddress, PercentEncodesOnlyWhatAPathSegmentCannotCarry) {
  // Letters, digits, '-', '_', '.', '~' and '/' pass through unchanged. Space, '#', '?', '%', '"',
  // '<' and '>' each become '%' plus two upper-case hex digits. Non-ASCII text is escaped as one
  // %XX per UTF-8 byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nemo128.onnx", "nemo128.onnx"},
      {"decoder_joint-model.int8.onnx", "decoder_joint-model.int8.onnx"},
      {"a/b~c", "a/b~c"},
      {"a b#c?d%e", "a%20b%23c%3Fd%25e"},
      {"ação.txt", "a%C3%A7%C3%A3o.txt"},
      {"x\"<>", "x%22%3C%3E"},
  };
  for (const auto& [path, encoded] : cases) EXPECT_EQ(encode_url_path(path), encoded) << path;
}

TEST(Stall, TextNamesTheLimit) {
  using std::chrono::milliseconds;
  // 60000 ms is worded as "60 s", while 400 ms keeps its millisecond unit.
  EXPECT_EQ(stall_text(milliseconds(60'000)), "nenhum byte recebido em 60 s");
  EXPECT_EQ(stall_text(milliseconds(400)), "nenhum byte recebido em 400 ms");
}

}  // namespace
}  // namespace qm::meetings
