/*
 * Tests how a hub tree listing, parsed as JSON, becomes ordered ManifestFile entries of path,
 * length and optional digest. It also tests the checks applied to listed paths and the search for
 * invalid UTF-8. The builders file_entry, lfs and oid assemble listing JSON by string
 * concatenation, so each case spells out only the members it varies. A parameterised suite covers
 * listings that are accepted; separate tests cover listings that must fail, path refusals and the
 * offset where bad UTF-8 is reported.
 */
#include "meetings/download/hub_listing.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace qm::meetings {
namespace {

// A 64-character hex digest. Its upper-case twin checks that an accepted digest comes back in
// lower case.
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// A listing entry of type "file" with the given path and the rest of its members.
std::string file_entry(const std::string& path, const std::string& rest = "") {
  // rest is spliced in raw after a comma, so callers pass already-formed JSON members. With rest
  // empty the entry has only type and path, which the failure test uses as a file with no length
  // at all.
  return R"({"type":"file","path":")" + path + "\"" + (rest.empty() ? "" : "," + rest) + "}";
}

// Wraps members in an "lfs" object; oid produces one "oid" string member for use inside or outside
// it.
std::string lfs(const std::string& members) { return R"("lfs":{)" + members + "}"; }
std::string oid(const std::string& value) { return R"("oid":")" + value + "\""; }

struct ListingCase {
  const char* name;
  // Lets gtest print only the case name in failure output instead of dumping the struct's bytes.
  friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
  std::string listing;
  std::vector<ManifestFile> files;
};

class Listing : public ::testing::TestWithParam<ListingCase> {};

// Each listing must parse without error and yield exactly the expected files, in the same order.
TEST_P(Listing, KeepsFilesWithTheirLengthAndDigest) {
  const ListingCase& c = GetParam();
  auto files = files_from_listing(Json::parse(c.listing));
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, c.files);
}

// Cases: in hub_entry the digest comes from lfs.oid and the top-level oid "x" is ignored.
// Directories, non-objects, a numeric path and type "File" are skipped while b and a keep their
// order. When the top-level size is missing, negative, fractional or a string, lfs.size is used.
// 2^64−1 still fits. Git-length, non-hex, prefixed, numeric or top-level oids leave the digest
// empty but keep the file. A top-level object instead of an array lists nothing rather than
// failing. The lambda names each instantiation after the case.
INSTANTIATE_TEST_SUITE_P(
    Download, Listing,
    ::testing::Values(
        ListingCase{"hub_entry",
                    "[" + file_entry("a.onnx", R"("oid":"x","size":10,)" +
                                                   lfs(oid(kDigest) + R"(,"size":10,"pointerSize":134)")) + "]",
                    {{"a.onnx", 10, kDigest}}},
        ListingCase{"order_kept_folders_and_others_skipped",
                    "[" + file_entry("b", R"("size":2)") + R"(,{"type":"directory","path":"d","size":0},3,"x",null,)"
                    R"({"path":"untyped","size":1},{"type":"file","path":5},{"type":"File","path":"c"},)" +
                        file_entry("a", R"("size":1)") + "]",
                    {{"b", 2, std::nullopt}, {"a", 1, std::nullopt}}},
        ListingCase{"lfs_size_when_size_unusable",
                    "[" + file_entry("a", lfs(R"("size":7)")) + "," +
                        file_entry("b", R"("size":-1,)" + lfs(R"("size":8)")) + "," +
                        file_entry("c", R"("size":1.0,)" + lfs(R"("size":9)")) + "," +
                        file_entry("d", R"("size":"5",)" + lfs(R"("size":4)")) + "]",
                    {{"a", 7, std::nullopt}, {"b", 8, std::nullopt}, {"c", 9, std::nullopt}, {"d", 4, std::nullopt}}},
        ListingCase{"zero_length", "[" + file_entry("a", R"("size":0)") + "]", {{"a", 0, std::nullopt}}},
        ListingCase{"largest_length", "[" + file_entry("a", R"("size":18446744073709551615)") + "]",
                    {{"a", 18446744073709551615u, std::nullopt}}},
        ListingCase{"upper_case_digest_kept_lower",
                    "[" + file_entry("a", R"("size":1,)" + lfs(oid(kUpperDigest))) + "]", {{"a", 1, kDigest}}},
        ListingCase{"unusable_digests",
                    "[" + file_entry("git-sha1", R"("size":1,)" + lfs(oid(kDigest.substr(0, 40)))) + "," +
                        file_entry("not-hex", R"("size":1,)" + lfs(oid("g" + kDigest.substr(1)))) + "," +
                        file_entry("prefixed", R"("size":1,)" + lfs(oid("sha256:" + kDigest.substr(7)))) + "," +
                        file_entry("number", R"("size":1,)" + lfs(R"("oid":5)")) + "," +
                        file_entry("top-level-oid", R"("size":1,)" + oid(kDigest)) + "]",
                    {{"git-sha1", 1, std::nullopt}, {"not-hex", 1, std::nullopt}, {"prefixed", 1, std::nullopt},
                     {"number", 1, std::nullopt}, {"top-level-oid", 1, std::nullopt}}},
        ListingCase{"object_lists_nothing", R"({"type":"file","path":"a","size":1})", {}},
        ListingCase{"empty_array", "[]", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The length bounds a download and tells a complete file, so a file entry without a usable one fails the listing
// (an entry that is skipped anyway needs none).
TEST(Listing, AFileWithoutAUsableLengthFailsTheListing) {
  // The bad entries are: no size, an exponent size, 2^64 (one past the largest length), a null
  // size whose lfs fallback is negative, a string size with no lfs fallback, and an lfs object
  // holding only a digest.
  const std::vector<std::string> entries = {
      file_entry("x"),
      file_entry("x", R"("size":1e3)"),
      file_entry("x", R"("size":18446744073709551616)"),
      file_entry("x", R"("size":null,)" + lfs(R"("size":-4)")),
      file_entry("x", R"("size":"5")"),
      file_entry("x", lfs(oid(kDigest))),
  };
  for (const auto& entry : entries) {
    // Each bad entry follows a good one named a, so one unusable file fails the whole listing, and
    // the error names the offending path x.
    auto files = files_from_listing(Json::parse("[" + file_entry("a", R"("size":1)") + "," + entry + "]"));
    ASSERT_FALSE(files) << entry;
    EXPECT_EQ(files.error(), "a API do Hugging Face não informou o tamanho de x") << entry;
  }
  // Entries that are skipped, here a directory and an entry with no type, need no size and do not
  // fail the listing.
  EXPECT_TRUE(files_from_listing(Json::parse(R"([{"type":"directory","path":"d"},{"path":"p"},)" +
                                             file_entry("a", R"("size":1)") + "]")));
}

struct PathCase {
  const char* path;
  // The first character is tested, so an empty string marks a path that must be accepted.
  const char* refusal;  // empty: accepted
};

// Only a whole ".." segment counts as climbing, so "..hidden" and "a..b/c" pass. Any ".." segment
// is refused even where it would stay inside, as "a/.." shows. A trailing slash counts as an empty
// segment.
TEST(ListedPath, OnlyPathsInsideTheModelFolderAreAccepted) {
  const std::vector<PathCase> cases = {
      {"vocab.txt", ""},
      {"sub/dir/encoder-model.int8.onnx", ""},
      {"..hidden", ""},
      {"a..b/c", ""},
      {".config", ""},
      {"name with space#?.bin", ""},
      {"", "caminho vazio"},
      {"/etc/passwd", "caminho absoluto"},
      {"..", "sobe para fora da pasta do modelo"},
      {"../x", "sobe para fora da pasta do modelo"},
      {"a/../../x", "sobe para fora da pasta do modelo"},
      {"a/..", "sobe para fora da pasta do modelo"},
      {".", "segmento vazio ou \".\" no caminho"},
      {"a/./b", "segmento vazio ou \".\" no caminho"},
      {"a//b", "segmento vazio ou \".\" no caminho"},
      {"a/", "segmento vazio ou \".\" no caminho"},
      {"a\\..\\b", "barra invertida ou caractere nulo no caminho"},
  };
  for (const auto& c : cases) {
    auto checked = check_listed_path(c.path);
    if (*c.refusal) {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error(), c.refusal) << c.path;
    } else {
      EXPECT_TRUE(checked) << c.path << ": " << checked.error();
    }
  }
  // A string_view with an explicit length keeps the embedded NUL that a plain C string would cut
  // off.
  EXPECT_FALSE(check_listed_path(std::string_view("a\0b", 3)));
}

TEST(ListingText, InvalidUtf8IsFoundWhereItStarts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[\"ação\"]", std::nullopt},
      {"\xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "UTF-8 inválido no byte 2"},
      {"a\xC3", "UTF-8 inválido no byte 1"},
      {"\xC0\xAF", "UTF-8 inválido no byte 0"},          // overlong "/"
      {"\xE0\x80\xAF", "UTF-8 inválido no byte 0"},      // overlong "/"
      {"x\xED\xA0\x80", "UTF-8 inválido no byte 1"},     // a surrogate
      {"\xF4\x90\x80\x80", "UTF-8 inválido no byte 0"},  // past U+10FFFF
      {"\xC3\x28", "UTF-8 inválido no byte 0"},
  };
  // utf8_problem returns nullopt for valid text, otherwise a message with the byte offset where
  // the bad sequence starts. A lead byte cut short by the end of the text, or by a byte that
  // cannot continue it, is reported at the lead byte, giving offset 1 and offset 0 in those two
  // rows.
  for (const auto& [text, problem] : cases) EXPECT_EQ(utf8_problem(text), problem) << text;
}

}  // namespace
}  // namespace qm::meetings
