#include "gate/computer/channel/address.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

using qm::computer::ChannelConfig;
using qm::computer::channel::build_upgrade_request;
using qm::computer::channel::cut_to_code_points;
using qm::computer::channel::is_valid_header_value;
using qm::computer::channel::RequestFailure;

struct AddressCase {
  const char* name;
  std::string url;
  // Expected on success:
  std::string host_header = {};
  std::string target = {};
  std::string host = {};
  int port = 0;
  bool tls = false;
  // Expected on refusal (when set):
  std::optional<RequestFailure> failure = {};
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << c.name; }

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, BuildsOrRefuses) {
  const AddressCase& c = GetParam();
  auto request = build_upgrade_request(ChannelConfig{c.url, "", {}, {}});
  if (c.failure) {
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().kind, *c.failure);
    // The address may hold secrets: refusals never quote it.
    EXPECT_EQ(request.error().text.find(c.url), std::string::npos);
    return;
  }
  ASSERT_TRUE(request.has_value()) << request.error().text;
  EXPECT_EQ(request->fields.front().first, "host");
  EXPECT_EQ(request->fields.front().second, c.host_header);
  EXPECT_EQ(request->target, c.target);
  EXPECT_EQ(request->host, c.host);
  EXPECT_EQ(request->port, c.port);
  EXPECT_EQ(request->tls, c.tls);
  EXPECT_EQ(request->loopback_only, !c.tls);
}

constexpr auto handshake = RequestFailure::handshake;
constexpr auto connect = RequestFailure::connect;

INSTANTIATE_TEST_SUITE_P(
    Urls, Address,
    ::testing::Values(
        AddressCase{"loopback_with_port_path_query", "ws://127.0.0.1:8080/computer?x=1&y=2", "127.0.0.1:8080",
                    "/computer?x=1&y=2", "127.0.0.1", 8080},
        AddressCase{"localhost_no_path", "ws://localhost:9", "localhost:9", "/", "localhost", 9},
        AddressCase{"default_ws_port", "ws://localhost", "localhost", "/", "localhost", 80},
        AddressCase{"name_case_kept", "ws://LocalHost:7/a", "LocalHost:7", "/a", "LocalHost", 7},
        AddressCase{"any_127_address", "ws://127.9.9.9/", "127.9.9.9", "/", "127.9.9.9", 80},
        AddressCase{"ipv6_loopback", "ws://[::1]:5/x", "[::1]:5", "/x", "::1", 5},
        AddressCase{"ipv4_mapped_loopback", "ws://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]", "/",
                    "::ffff:127.0.0.1", 80},
        AddressCase{"wss_default_port", "wss://api.example.com/c", "api.example.com", "/c", "api.example.com", 443,
                    true},
        AddressCase{"query_right_after_host", "wss://api.example.com:8443?q=1", "api.example.com:8443", "/?q=1",
                    "api.example.com", 8443, true},
        AddressCase{"fragment_not_sent", "wss://api.example.com/c#part", "api.example.com", "/c",
                    "api.example.com", 443, true},
        AddressCase{"wss_ipv6", "wss://[2001:db8::1]:444/", "[2001:db8::1]:444", "/", "2001:db8::1", 444, true},
        AddressCase{"empty_port_is_default", "wss://api.example.com:/", "api.example.com", "/", "api.example.com",
                    443, true},
        AddressCase{"user_information", "wss://user:secret@api.example.com/", {}, {}, {}, 0, false, handshake},
        AddressCase{"user_name_only", "ws://user@localhost/", {}, {}, {}, 0, false, handshake},
        AddressCase{"space", "ws://local host/", {}, {}, {}, 0, false, handshake},
        AddressCase{"not_a_uri", "wss://api.example.com/a b", {}, {}, {}, 0, false, handshake},
        AddressCase{"line_break", "wss://api.example.com/\r\nx: y", {}, {}, {}, 0, false, handshake},
        AddressCase{"other_scheme", "https://api.example.com/", {}, {}, {}, 0, false, connect},
        AddressCase{"ftp", "ftp://localhost/", {}, {}, {}, 0, false, connect},
        AddressCase{"no_scheme", "//localhost/x", {}, {}, {}, 0, false, connect},
        AddressCase{"host_taken_as_scheme", "localhost:8080/x", {}, {}, {}, 0, false, connect},
        AddressCase{"no_host", "wss:///computer", {}, {}, {}, 0, false, connect},
        AddressCase{"no_authority", "wss:computer", {}, {}, {}, 0, false, connect},
        AddressCase{"port_zero", "wss://api.example.com:0/", {}, {}, {}, 0, false, connect},
        AddressCase{"port_too_large", "wss://api.example.com:65536/", {}, {}, {}, 0, false, connect},
        AddressCase{"plain_to_remote_name", "ws://api.example.com/", {}, {}, {}, 0, false, connect},
        AddressCase{"plain_to_private_address", "ws://10.0.0.1:8080/", {}, {}, {}, 0, false, connect},
        AddressCase{"plain_to_remote_ipv6", "ws://[2001:db8::1]/", {}, {}, {}, 0, false, connect},
        AddressCase{"plain_to_localhost_lookalike", "ws://localhost.example.com/", {}, {}, {}, 0, false,
                    connect}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
  const char* name;
  std::string token;
  std::optional<std::string> user;
  std::optional<std::string> organization;
  std::vector<std::string> extra;  // "name: value" after the five fixed headers
};

// Test names carry the case name, not the bytes of the case.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, PresentOnlyWhenNotEmpty) {
  const HeaderCase& c = GetParam();
  auto request = build_upgrade_request(ChannelConfig{"wss://svc.example/c", c.token, c.user, c.organization});
  ASSERT_TRUE(request.has_value());
  std::vector<std::string> lines;
  for (const auto& [name, value] : request->fields) lines.push_back(name + ": " + value);
  std::vector<std::string> expected = {"host: svc.example", "connection: Upgrade", "upgrade: websocket",
                                       "sec-websocket-version: 13", "sec-websocket-key: "};
  expected.insert(expected.end(), c.extra.begin(), c.extra.end());
  EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, Headers,
    ::testing::Values(HeaderCase{"all", "tok", "u1", "o1",
                                 {"authorization: Bearer tok", "x-dev-user-id: u1", "x-dev-organization-id: o1"}},
                      HeaderCase{"none", "", std::nullopt, std::nullopt, {}},
                      HeaderCase{"empty_ids", "", "", "", {}},
                      HeaderCase{"spaces_count_as_a_token", " ", std::nullopt, std::nullopt, {"authorization: Bearer  "}},
                      HeaderCase{"organization_only", "", std::nullopt, "o1", {"x-dev-organization-id: o1"}},
                      HeaderCase{"tab_allowed", "a\tb", std::nullopt, std::nullopt, {"authorization: Bearer a\tb"}},
                      HeaderCase{"non_ascii_allowed", "t\xC3\xA9", std::nullopt, std::nullopt,
                                 {"authorization: Bearer t\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Headers, ControlCharactersAreRefusedWithoutQuotingTheValue) {
  const std::string secret = "s3cr3t";
  for (std::string bad : {secret + "\r\nx-evil: 1", secret + "\n", secret + std::string(1, '\0'), secret + "\x7f",
                          secret + "\x1b"}) {
    for (int where = 0; where < 3; ++where) {
      ChannelConfig config{"wss://svc.example/c", "", {}, {}};
      if (where == 0) config.token = bad;
      if (where == 1) config.dev_user_id = bad;
      if (where == 2) config.dev_organization_id = bad;
      auto request = build_upgrade_request(config);
      ASSERT_FALSE(request.has_value()) << where;
      EXPECT_EQ(request.error().kind, RequestFailure::handshake);
      EXPECT_EQ(request.error().text.find(secret), std::string::npos) << request.error().text;
    }
  }
}

TEST(Headers, ValueCheck) {
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value("Bearer a.b-c_d~e+f/g="));
  EXPECT_TRUE(is_valid_header_value("\t\x80\xff"));
  EXPECT_FALSE(is_valid_header_value("a\rb"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("\x7f"));
}

TEST(ErrorTexts, CutToCharactersNeverInsideOne) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  std::string e_acute = "\xC3\xA9", emoji = "\xF0\x9F\x98\x80";
  std::string long_ascii(250, 'x'), long_accents;
  for (int i = 0; i < 250; ++i) long_accents += e_acute;
  for (const Case& c : {Case{"abc", 2, "ab"}, Case{"abc", 3, "abc"}, Case{"abc", 200, "abc"}, Case{"", 200, ""},
                        Case{long_ascii, 200, std::string(200, 'x')},
                        Case{long_accents, 200, long_accents.substr(0, 400)},
                        Case{"a" + emoji + "b", 2, "a" + emoji}, Case{emoji + emoji, 1, emoji}}) {
    EXPECT_EQ(cut_to_code_points(c.text, c.count), c.expected) << c.text.size() << " " << c.count;
  }
}

}  // namespace
