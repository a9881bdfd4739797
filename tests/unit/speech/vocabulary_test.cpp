/*
 * Runs parse_vocabulary through two parameterised tables: texts it accepts, each with the piece
 * table, size and blank id it must build, and texts it refuses, each with the exact message. The
 * bound's flag changes how the limit is reported. With the flag true the limit is the
 * decoder/joint's output count; with it false it is a plain entry limit, as the two refusal
 * messages show.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "meetings/parakeet/vocabulary.hpp"

namespace {

using qm::meetings::parse_vocabulary;
using qm::meetings::VocabularyBound;

struct VocabularyCase {
  std::string name;
  std::string text;
  std::vector<std::string> pieces;
  std::uint32_t blank_id;
};
// Makes gtest print only the case name in failure output and test names, instead of dumping the
// struct's bytes.
void PrintTo(const VocabularyCase& c, std::ostream* os) { *os << c.name; }

class VocabularyParsing : public ::testing::TestWithParam<VocabularyCase> {};

TEST_P(VocabularyParsing, BuildsTheTable) {
  const auto& c = GetParam();
  // A bound of 100 is well above every id in the accepted table, so none of these cases trips the
  // limit.
  auto vocabulary = parse_vocabulary(c.text, VocabularyBound{100, true});
  ASSERT_TRUE(vocabulary) << vocabulary.error();
  EXPECT_EQ(vocabulary->pieces, c.pieces);
  // size counts the gap slots too, so every id up to the highest one indexes into pieces.
  EXPECT_EQ(vocabulary->size, c.pieces.size());
  EXPECT_EQ(vocabulary->blank_id, c.blank_id);
}

// Traced examples: in gaps_leave_empty_entries, ids 0 and 3 make four slots with 1 and 2 empty. In
// two_spaces_make_an_empty_id, the id is the field after the first space, so "a  1" has an empty
// id and is skipped. In leading_space_of_a_line_stays, the leading space is not trimmed, so the
// token is empty and the id field is "▁a"; that line is skipped, and slot 0 is left as a gap
// before <blk> at 1.
INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyParsing,
    ::testing::Values(
        VocabularyCase{"blank_last_word_marker_becomes_space", "<blk> 2\n\u2581a 0\nb 1", {" a", "b", "<blk>"}, 2},
        VocabularyCase{"crlf_line_ends", "<blk> 2\r\n\u2581a 0\r\nb 1\r\n", {" a", "b", "<blk>"}, 2},
        VocabularyCase{"unreadable_lines_are_skipped",
                       "one\nx abc\ny -1\nz +\nw 1x\n\n<blk> 1\n\u2581a 0\n", {" a", "<blk>"}, 1},
        VocabularyCase{"plus_sign_before_the_id", "a +1\n<blk> 0", {"<blk>", "a"}, 0},
        VocabularyCase{"gaps_leave_empty_entries", "a 0\n<blk> 3", {"a", "", "", "<blk>"}, 3},
        VocabularyCase{"same_id_keeps_the_later_token", "a 0\nb 0\n<blk> 1", {"b", "<blk>"}, 1},
        VocabularyCase{"two_spaces_make_an_empty_id", "a  1\n<blk> 0", {"<blk>"}, 0},
        VocabularyCase{"trailing_white_space_is_trimmed", "a 1\u00a0\t \nb 2\u3000\n<blk> 0", {"<blk>", "a", "b"}, 0},
        VocabularyCase{"pieces_after_the_id_are_ignored", "a 1 extra words\n<blk> 0", {"<blk>", "a"}, 0},
        VocabularyCase{"empty_token", " 1\n<blk> 0", {"<blk>", ""}, 0},
        VocabularyCase{"later_blank_wins", "<blk> 0\n<blk> 1", {"<blk>", "<blk>"}, 1},
        VocabularyCase{"id_overflowing_64_bits_is_skipped", "a 18446744073709551616\n<blk> 0", {"<blk>"}, 0},
        VocabularyCase{"every_word_marker_replaced", "\u2581\u2581a\u2581 0\n<blk> 1", {"  a ", "<blk>"}, 1},
        VocabularyCase{"leading_space_of_a_line_stays", " \u2581a 0\n<blk> 1\n", {"", "<blk>"}, 1}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
  std::string name;
  std::string text;
  VocabularyBound bound;
  std::string error;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class VocabularyRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(VocabularyRefused, SaysWhy) {
  const auto& c = GetParam();
  auto vocabulary = parse_vocabulary(c.text, c.bound);
  ASSERT_FALSE(vocabulary);
  EXPECT_EQ(vocabulary.error(), c.error);
}

// An id equal to the bound is refused: id 13 against 13 outputs, and blank 8193 against 8193. With
// the flag false, the limit 1u << 20 is reported as 1048576 entries.
INSTANTIATE_TEST_SUITE_P(
    Table, VocabularyRefused,
    ::testing::Values(
        RefusedCase{"no_blank", "a 0\nb 1\n", {100, true}, "vocab.txt sem o token <blk> — não é o vocabulário esperado"},
        RefusedCase{"empty_file", "", {100, true}, "vocab.txt sem o token <blk> — não é o vocabulário esperado"},
        RefusedCase{"id_beyond_the_model_outputs", "a 0\nb 13\n<blk> 1\n", {13, true},
                    "vocab.txt lista o id 13, mas o decoder/joint só pontua 13 saídas — não é o vocabulário deste "
                    "modelo"},
        RefusedCase{"huge_id_without_a_declared_width", "x 999999999999\n<blk> 0\n", {1u << 20, false},
                    "vocab.txt lista o id 999999999999, acima do limite de 1048576 entradas do vocabulário"},
        RefusedCase{"blank_beyond_the_outputs", "<blk> 8193\n", {8193, true},
                    "vocab.txt lista o id 8193, mas o decoder/joint só pontua 8193 saídas — não é o vocabulário "
                    "deste modelo"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
