/*
 * Tests read_relay_config, which reads apiKey, authDomain and projectId from JSON text. It accepts
 * either an object holding those members in any order or a three-element array in that order.
 * Accepted text is compared field by field. Refused text is compared with the exact error, which
 * names what was found and what was expected, then a line and column.
 */
#include <gtest/gtest.h>

#include "google_login/relay_config.hpp"

namespace {

using qm::google_login::read_relay_config;

TEST(RelayConfigReader, AcceptedShapes) {
  struct Case {
    std::string text;
    std::string api_key, auth_domain, project_id;
  };
  // The array rows are positional: the first string is the API key, then the auth domain, then the
  // project id.
  const Case cases[] = {
      {R"({"apiKey":"k","authDomain":"d","projectId":"p"})", "k", "d", "p"},
      {R"( {"projectId":"p","authDomain":"d","apiKey":"k"} )", "k", "d", "p"},
      // Other members of any kind are skipped, whatever they hold.
      {R"({"apiKey":"k","extra":{"a":[1,-2.5e3,true,false,null,{"b":"\""}]},"authDomain":"d","projectId":"p","n":0})",
       "k", "d", "p"},
      {R"(["k","d","p"])", "k", "d", "p"},
      {"[\n \"k\" ,\t\"d\",\r\n\"p\"\n]", "k", "d", "p"},
      // Empty values are read; judging them is the caller's business.
      {R"({"apiKey":"","authDomain":"","projectId":""})", "", "", ""},
      // Escapes are decoded, surrogate pairs included; nothing is trimmed.
      {R"({"apiKey":" k ","authDomain":"\u00e9\ud83d\ude00\/","projectId":"a\"\\\n\t<\/script>"})", " k ",
       "\xC3\xA9\xF0\x9F\x98\x80/", "a\"\\\n\t</script>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // On failure the error text is printed so a wrongly refused shape shows why.
    auto config = read_relay_config(c.text);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->api_key, c.api_key);
    EXPECT_EQ(config->auth_domain, c.auth_domain);
    EXPECT_EQ(config->project_id, c.project_id);
  }
}

TEST(RelayConfigReader, ErrorTextsNameTheShapeAndThePosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count characters from 1, with 0 when nothing was read, so "   " reports column 3. A
  // missing field points at the closing brace (column 31 in the second row), a wrong type at the
  // value's first character (column 11), and trailing text at its first extra character. The
  // recursion rows show that the 129th nested container is refused: column 129 in the first, and 5
  // + 128 = 133 in the second.
  const Case cases[] = {
      {"{}", "missing field `apiKey` at line 1 column 2"},
      {R"({"apiKey":"k","authDomain":"d"})", "missing field `projectId` at line 1 column 31"},
      {R"({"apiKey":"a","apiKey":"b","authDomain":"d","projectId":"p"})", "duplicate field `apiKey` at line 1 column 15"},
      {R"({"apiKey":5,"authDomain":"d","projectId":"p"})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"apiKey":1.5})", "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
      {R"({"apiKey":null})", "invalid type: null, expected a string at line 1 column 11"},
      {R"({"apiKey":true})", "invalid type: boolean `true`, expected a string at line 1 column 11"},
      {R"({"apiKey":{}})", "invalid type: map, expected a string at line 1 column 11"},
      {R"({"apiKey":[]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {"5", "invalid type: integer `5`, expected struct RelayConfig at line 1 column 1"},
      {"-7", "invalid type: integer `-7`, expected struct RelayConfig at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct RelayConfig at line 1 column 1"},
      {"null", "invalid type: null, expected struct RelayConfig at line 1 column 1"},
      {"false", "invalid type: boolean `false`, expected struct RelayConfig at line 1 column 1"},
      {"[]", "invalid length 0, expected struct RelayConfig with 3 elements at line 1 column 2"},
      {R"(["a","b"])", "invalid length 2, expected struct RelayConfig with 3 elements at line 1 column 9"},
      {R"(["a","b","c","d"])", "invalid length 4, expected struct RelayConfig with 3 elements at line 1 column 17"},
      {R"(["a",1,"c"])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"apiKey":"a")", "EOF while parsing an object at line 1 column 13"},
      {R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {R"({"apiKey":"a)", "EOF while parsing a string at line 1 column 12"},
      {R"({"apiKey":"a",})", "trailing comma at line 1 column 15"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["k","d","p"] x)", "trailing characters at line 1 column 15"},
      {R"({"apiKey":"k","authDomain":"d","projectId":"p"}{})", "trailing characters at line 1 column 48"},
      {"{apiKey:1}", "key must be a string at line 1 column 2"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"({"x":trye})", "expected ident at line 1 column 8"},
      {R"({"x":+1})", "expected value at line 1 column 6"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"apiKey":"a\q"})", "invalid escape at line 1 column 14"},
      {R"({"apiKey":"\u12G4"})", "invalid escape at line 1 column 16"},
      {R"({"apiKey":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"apiKey":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {R"({"apiKey":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 12"},
      {"{\"apiKey\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      // Lines count from 1 and columns count characters, not bytes.
      {"{\n  \"apiKey\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 13"},
      {"{\"\xC3\xA9\": x}", "expected value at line 1 column 7"},
      {R"([[1],"d","p"])", "invalid type: sequence, expected a string at line 1 column 2"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded at line 1 column 129"},
      {"{\"x\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 133"},
  };
  // Every row must fail, and its error must match character for character.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = read_relay_config(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), c.error);
  }
}

}  // namespace
