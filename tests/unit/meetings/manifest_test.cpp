/*
 * Tests the model manifest: the writer's exact text and the model.json file it writes, and which
 * texts deserialize_manifest accepts or refuses. The writer tests check two-space indentation,
 * null for a missing digest, escaped quotes, no trailing line break, truncation of an older file,
 * and that a failure leaves no file behind. The reader tests form one parameterized suite: each
 * case pairs a text with the file list expected from it, or with nothing when the text must be
 * refused. Together they fix the accepted forms: an object with keys in any order, or a four-value
 * array.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "meetings/models/manifest.hpp"
#include "unit/meetings/meetings_test_support.hpp"

namespace qm::meetings {
namespace {

using test::read_bytes;
using test::TempDir;

// Covers a file with a digest and one without, a nested path holding quotes and a non-ASCII
// letter, and a zero size.
const Manifest kTwoFiles{
    "tester/model",
    "0123456789abcdef0123456789abcdef01234567",
    {ManifestFile{"encoder-model.int8.onnx", 652000000,
                  "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
     ManifestFile{"sub/vocab \"ç\".txt", 0, std::nullopt}},
    "2024-05-06T07:08:09Z"};

TEST(MeetingsManifestWriter, WritesTheIndentedLayoutWithoutTrailingLineBreakAndReadsBackEqual) {
  TempDir dir;
  ASSERT_TRUE(write_manifest(dir.path(), kTwoFiles));
  const std::string expected =
      "{\n"
      "  \"repo\": \"tester/model\",\n"
      "  \"revision\": \"0123456789abcdef0123456789abcdef01234567\",\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"path\": \"encoder-model.int8.onnx\",\n"
      "      \"size\": 652000000,\n"
      "      \"sha256\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\"\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"sub/vocab \\\"ç\\\".txt\",\n"
      "      \"size\": 0,\n"
      "      \"sha256\": null\n"
      "    }\n"
      "  ],\n"
      "  \"provisioned_at\": \"2024-05-06T07:08:09Z\"\n"
      "}";
  // The file must match byte for byte, which also proves there is no line break after the closing
  // brace.
  const std::string written = read_bytes(dir.path() / "model.json");
  EXPECT_EQ(written, expected);
  auto back = deserialize_manifest(written);
  ASSERT_TRUE(back) << back.error();
  // The written text must read back into a Manifest equal to the one written.
  EXPECT_EQ(*back, kTwoFiles);
}

TEST(MeetingsManifestWriter, EmptyFileListIsWrittenAsEmptyBrackets) {
  Manifest empty{"r/n", "v", {}, "t"};
  auto text = serialize_manifest(empty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"repo\": \"r/n\",\n  \"revision\": \"v\",\n  \"files\": [],\n  \"provisioned_at\": \"t\"\n}");
}

// An earlier 5000-byte file is longer than the new text, so any tail of it left in place would
// break the equality.
TEST(MeetingsManifestWriter, TruncatesAnEarlierLongerManifest) {
  TempDir dir;
  test::write_bytes(dir.path() / "model.json", std::string(5000, 'x'));
  ASSERT_TRUE(write_manifest(dir.path(), kTwoFiles));
  EXPECT_EQ(read_bytes(dir.path() / "model.json"), *serialize_manifest(kTwoFiles));
}

TEST(MeetingsManifestWriter, Failures) {
  TempDir dir;
  Manifest bad_text = kTwoFiles;
  // A byte that is not valid UTF-8 makes serialization fail. The JSON library's message follows
  // the writer's prefix, and nothing is written.
  bad_text.files[0].path = "\xff.onnx";
  auto not_serialized = write_manifest(dir.path(), bad_text);
  ASSERT_FALSE(not_serialized);
  EXPECT_EQ(not_serialized.error(),
            "falha ao serializar o manifesto: [json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "model.json"));

  // Writing into a folder that does not exist fails with the system's error text behind the
  // writer's prefix.
  auto not_written = write_manifest(dir.path() / "missing", kTwoFiles);
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error(), "falha ao gravar o manifesto: No such file or directory");
}

// The name gives each instantiated test its suffix and is also what PrintTo shows.
struct ReadCase {
  const char* name;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  // The files read, as "path:size:sha" per entry ("-" for no digest); nothing when the manifest must be refused.
  std::optional<std::string> files;
};

// Each entry ends in ";", so an empty file list describes as "" and two entries read as
// "a:3:-;b:4:d;".
std::string describe(const Manifest& m) {
  std::string out;
  for (const auto& f : m.files) out += f.path + ":" + std::to_string(f.size) + ":" + f.sha256.value_or("-") + ";";
  return out;
}

// Wraps a files value in an otherwise valid object. Extra text goes between revision and files, so
// it must end in a comma.
std::string object_with(const std::string& files, const std::string& extra = "") {
  return R"({"repo":"r/n","revision":"v",)" + extra + R"("files":)" + files + R"(,"provisioned_at":"t"})";
}

class ManifestReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ManifestReader, AcceptsOrRefuses) {
  const ReadCase& c = GetParam();
  auto read = deserialize_manifest(c.text);
  if (!c.files) {
    // The message is streamed only when the expectation fails, so *read is dereferenced only on a
    // value that was wrongly accepted.
    EXPECT_FALSE(read) << "accepted: " << describe(*read);
    return;
  }
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->repo, "r/n");
  EXPECT_EQ(read->revision, "v");
  EXPECT_EQ(read->provisioned_at, "t");
  EXPECT_EQ(describe(*read), *c.files);
}

// The cases fix the reader's rules. Unknown keys may repeat, also inside unknown values, but a
// repeated known key is refused. Sizes must be plain non-negative integers up to
// 18446744073709551615. A digest may be a string of any content, null, or absent. The array form
// needs exactly four values, with two- or three-value entries. Trailing text, a second value and a
// byte order mark are refused.
INSTANTIATE_TEST_SUITE_P(
    Meetings, ManifestReader,
    ::testing::Values(
        ReadCase{"plain", object_with(R"([{"path":"a","size":1,"sha256":"x"}])"), "a:1:x;"},
        ReadCase{"keys_in_any_order", R"({"files":[],"provisioned_at":"t","revision":"v","repo":"r/n"})", ""},
        ReadCase{"extra_top_level_key_any_value", object_with("[]", R"("extra":{"a":[1,{"b":null}]},)"), ""},
        ReadCase{"extra_entry_key", object_with(R"([{"path":"a","size":1,"mtime":5}])"), "a:1:-;"},
        ReadCase{"sha256_left_out", object_with(R"([{"path":"a","size":2}])"), "a:2:-;"},
        ReadCase{"sha256_null", object_with(R"([{"path":"a","size":2,"sha256":null}])"), "a:2:-;"},
        ReadCase{"sha256_not_checked", object_with(R"([{"path":"a","size":2,"sha256":"NOT-HEX"}])"),
                 "a:2:NOT-HEX;"},
        ReadCase{"largest_size", object_with(R"([{"path":"a","size":18446744073709551615}])"),
                 "a:18446744073709551615:-;"},
        ReadCase{"array_form", R"(["r/n","v",[["a",3],["b",4,"d"]],"t"])", "a:3:-;b:4:d;"},
        ReadCase{"surrounding_white_space", " \t\r\n" + object_with("[]") + "\n\n\r\n", ""},
        ReadCase{"repeated_unknown_key", object_with("[]", R"("x":1,"x":2,)"), ""},
        ReadCase{"repeated_key_inside_unknown_value", object_with("[]", R"("x":{"repo":1,"repo":2},)"), ""},
        ReadCase{"array_form_three_values", R"(["r/n","v",[]])", std::nullopt},
        ReadCase{"array_form_five_values", R"(["r/n","v",[],"t","u"])", std::nullopt},
        ReadCase{"entry_array_one_value", object_with(R"([["a"]])"), std::nullopt},
        ReadCase{"entry_array_four_values", object_with(R"([["a",1,null,"z"]])"), std::nullopt},
        ReadCase{"size_missing", object_with(R"([{"path":"a"}])"), std::nullopt},
        ReadCase{"path_missing", object_with(R"([{"size":1}])"), std::nullopt},
        ReadCase{"size_string", object_with(R"([{"path":"a","size":"1"}])"), std::nullopt},
        ReadCase{"size_fraction", object_with(R"([{"path":"a","size":1.0}])"), std::nullopt},
        ReadCase{"size_exponent", object_with(R"([{"path":"a","size":1e3}])"), std::nullopt},
        ReadCase{"size_negative", object_with(R"([{"path":"a","size":-1}])"), std::nullopt},
        ReadCase{"size_past_64_bits", object_with(R"([{"path":"a","size":18446744073709551616}])"), std::nullopt},
        ReadCase{"sha256_number", object_with(R"([{"path":"a","size":1,"sha256":7}])"), std::nullopt},
        ReadCase{"path_number", object_with(R"([{"path":1,"size":1}])"), std::nullopt},
        ReadCase{"repeated_repo", R"({"repo":"r/n","repo":"r/n","revision":"v","files":[],"provisioned_at":"t"})",
                 std::nullopt},
        ReadCase{"repeated_entry_size", object_with(R"([{"path":"a","size":1,"size":1}])"), std::nullopt},
        ReadCase{"repo_missing", R"({"revision":"v","files":[],"provisioned_at":"t"})", std::nullopt},
        ReadCase{"key_case_differs", R"({"Repo":"r/n","revision":"v","files":[],"provisioned_at":"t"})",
                 std::nullopt},
        ReadCase{"provisioned_at_number", R"({"repo":"r/n","revision":"v","files":[],"provisioned_at":1})",
                 std::nullopt},
        ReadCase{"files_object", object_with("{}"), std::nullopt},
        ReadCase{"entry_string", object_with(R"(["a"])"), std::nullopt},
        ReadCase{"second_value_after", object_with("[]") + " {}", std::nullopt},
        ReadCase{"text_after", object_with("[]") + "x", std::nullopt},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + object_with("[]"), std::nullopt},
        ReadCase{"not_json", "model", std::nullopt},
        ReadCase{"empty", "", std::nullopt},
        ReadCase{"top_level_string", R"("r/n")", std::nullopt}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::meetings
