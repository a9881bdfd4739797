/*
 * Tests the small HTTP pieces of the Google login relay. These are strict decimal parsing and
 * parsing of the request head (method, target, Content-Length and every Host header), plus the
 * Host check against the relay's port, byte-for-byte comparison and the fixed response head. Each
 * request text ends in a blank line before it goes to parse_request_head. Its fields are then
 * compared directly or passed on to host_names_relay.
 */
#include <gtest/gtest.h>

#include "google_login/http_request.hpp"

namespace {

using namespace qm::google_login;

// The bytes that take the place of an invalid byte in the method, as the "GE\xFF" case shows.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(UnsignedDecimal, OptionalPlusAndNoOverflow) {
  // One leading '+' and leading zeros are allowed. 2^64 gives nullopt instead of wrapping. Empty
  // text, a lone sign, '-', inner or leading spaces, a hex prefix and trailing letters are all
  // refused.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},     {"12", 12},   {"+12", 12}, {"0012", 12}, {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt},   {"+", std::nullopt}, {"++1", std::nullopt},
      {"-1", std::nullopt},  {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"12a", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_unsigned_decimal(in), out) << in;
}

TEST(RequestHead, RequestLine) {
  struct Case {
    std::string line;
    bool ok;
    std::string method, target;
  };
  // The request line splits on runs of white space. Only the first two words are used, so the
  // version may be missing and extra words are ignored. The method keeps the case it was sent in,
  // and a line with no target fails the whole head.
  const Case cases[] = {
      {"GET / HTTP/1.1", true, "GET", "/"},
      {"GET /", true, "GET", "/"},
      {"  POST\t/relay   HTTP/1.1 extra", true, "POST", "/relay"},
      {"GET\xC2\xA0/x", true, "GET", "/x"},  // words part at any Unicode white space
      {"GE\xFF /", true, "GE" + kReplacement, "/"},
      {"get /", true, "get", "/"},
      {"GET", false, "", ""},
      {"", false, "", ""},
      {" \t ", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The extra CRLF ends the head right after the request line, so these cases carry no headers.
    auto head = parse_request_head(c.line + "\r\n\r\n");
    ASSERT_EQ(head.has_value(), c.ok);
    if (!head) continue;
    EXPECT_EQ(head->method, c.method);
    EXPECT_EQ(head->target, c.target);
  }
}

TEST(RequestHead, ContentLength) {
  // The header name is matched without regard to case and must be followed directly by a colon.
  // The value may carry surrounding blanks and a '+'. Values that are invalid or overflow are
  // skipped and the first valid one wins, so 2^64 followed by 7 gives 7. With no usable header the
  // length is 0.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"", 0},
      {"Content-Length: 12\r\n", 12},
      {"content-length:12\r\n", 12},
      {"CONTENT-LENGTH:   +12 \t\r\n", 12},
      {"content-length: x\r\nContent-Length: 12\r\n", 12},  // an invalid line is passed over
      {"Content-Length: 12\r\nContent-Length: 5\r\n", 12},  // the first valid one wins
      {"Content-Length : 12\r\n", 0},                       // a space before the colon does not count
      {"Content-Length 12\r\n", 0},
      {"X-Content-Length: 12\r\n", 0},
      {"Content-Length: -1\r\n", 0},
      {"Content-Length: 1 2\r\n", 0},
      {"Content-Length: 18446744073709551616\r\nContent-Length: 7\r\n", 7},
      {"Content-Length: 16385\r\n", 16385},
      {"Host: a\r\nContent-Length: 3\r\nX: y\r\n", 3},
  };
  for (const auto& [headers, length] : cases) {
    SCOPED_TRACE(headers);
    auto head = parse_request_head("POST /relay HTTP/1.1\r\n" + headers + "\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->content_length, length);
  }
}

TEST(RequestHead, HostMustNameThisRelay) {
  struct Case {
    std::string headers;
    bool answered;
  };
  const Case cases[] = {
      {"Host: localhost:4321\r\n", true},
      {"Host: 127.0.0.1:4321\r\n", true},
      {"host:LocalHost:4321 \r\n", true},
      {"HOST: LOCALHOST:4321\r\n", true},
      {"Host: evil.example:4321\r\n", false},
      {"Host: localhost:4322\r\n", false},
      {"Host: localhost:04321\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.2:4321\r\n", false},
      {"Host: [::1]:4321\r\n", false},
      {"Host: localhost.:4321\r\n", false},
      {"Host: user@localhost:4321\r\n", false},
      {"Host :localhost:4321\r\n", false},
      {"", false},
      {"Host: localhost:4321\r\nHost: evil.example:4321\r\n", false},  // two names: nothing to trust
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    auto head = parse_request_head("GET / HTTP/1.1\r\n" + c.headers + "\r\n");
    ASSERT_TRUE(head);
    // The port is passed in, so the same head can be judged against any relay port.
    EXPECT_EQ(host_names_relay(head->hosts, 4321), c.answered);
  }
}

TEST(SameBytes, ComparesEveryByte) {
  EXPECT_TRUE(same_bytes("", ""));
  EXPECT_TRUE(same_bytes("abc\n\"", "abc\n\""));
  EXPECT_FALSE(same_bytes("abc", "abd"));
  EXPECT_FALSE(same_bytes("abc", "ab"));
  EXPECT_FALSE(same_bytes("xbc", "abc"));
  // The explicit lengths keep the NUL bytes, so a difference after them still counts.
  EXPECT_FALSE(same_bytes(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(ResponseHead, ExactText) {
  // The head is the status line, the given content type and length, then fixed no-store and close
  // headers and the blank line that ends it.
  EXPECT_EQ(http_response_head("204 No Content", "text/plain", 0),
            "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(http_response_head("200 OK", "text/html; charset=utf-8", 3456),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3456\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
}

}  // namespace
