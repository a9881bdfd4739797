/*
 * Parses vocab.txt text line by line into a Vocabulary. On each line the first space-separated
 * piece is the token and the next piece is its id, and lines that yield no id are skipped. Ids are
 * checked against the bound as they are read, so an out-of-range id fails before any table is
 * allocated. The pairs are collected first, and the table is then sized by the highest id plus one
 * and filled with word markers turned into spaces. A file with no "<blk>" line fails the load.
 */
#include "meetings/parakeet/vocabulary.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "meetings/parakeet/text.hpp"

namespace qm::meetings {
namespace {

constexpr std::string_view kBlankToken = "<blk>";
constexpr std::string_view kWordMarker = "\u2581";

// ASCII digits with at most one leading "+", fitting 64 bits; anything else is not an id.
std::optional<std::uint64_t> parse_id(std::string_view piece) {
  // A lone "+" becomes empty and is refused on the next line; "+5" reads as 5, while "++5" fails
  // the digit check.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // The digit loop has already ruled out signs and other characters, but from_chars still reports
  // values that do not fit 64 bits (twenty nines give result_out_of_range), and those are refused
  // too.
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Each "▁" marker becomes one space and everything else is kept byte for byte, so "▁the" gives "
// the".
std::string replace_word_markers(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  std::size_t at = 0;
  while (at < token.size()) {
    std::size_t next = token.find(kWordMarker, at);
    if (next == std::string_view::npos) {
      out.append(token.substr(at));
      break;
    }
    // append returns the string, so the space lands right after the text that preceded the marker.
    out.append(token.substr(at, next - at)).push_back(' ');
    at = next + kWordMarker.size();
  }
  return out;
}

std::string beyond_bound(std::uint64_t id, VocabularyBound bound) {
  if (bound.from_model_output)
    return "vocab.txt lista o id " + std::to_string(id) + ", mas o decoder/joint só pontua " +
           std::to_string(bound.max_entries) + " saídas — não é o vocabulário deste modelo";
  return "vocab.txt lista o id " + std::to_string(id) + ", acima do limite de " +
         std::to_string(bound.max_entries) + " entradas do vocabulário";
}

}  // namespace

Result<Vocabulary> parse_vocabulary(std::string_view text, VocabularyBound bound) {
  std::vector<std::pair<std::string_view, std::uint64_t>> pairs;
  std::optional<std::uint64_t> blank;
  std::uint64_t highest = 0;

  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // A '\r' before the '\n' is dropped, so CRLF files read like LF ones.
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_white_space(line);

    // Only ' ' separates the pieces: a token cannot hold a space, and a line using a tab between
    // token and id has no space and is skipped.
    std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) continue;  // fewer than two pieces
    std::string_view token = line.substr(0, first_space);
    std::string_view rest = line.substr(first_space + 1);
    // The id is the piece up to the next space; any further pieces on the line are ignored.
    auto id = parse_id(rest.substr(0, rest.find(' ')));
    if (!id) continue;
    // Valid ids run from 0 to max_entries − 1, and the check comes before the id is stored or the
    // table sized.
    if (*id >= bound.max_entries) return fail(beyond_bound(*id, bound));
    // Should "<blk>" appear on several lines, the last one read sets the blank id.
    if (token == kBlankToken) blank = *id;
    // The empty check makes the first listed id the starting highest, whatever its value.
    if (pairs.empty() || *id > highest) highest = *id;
    pairs.emplace_back(token, *id);
  }
  if (!blank) return fail("vocab.txt sem o token <blk> — não é o vocabulário esperado");

  Vocabulary vocabulary;
  // With ids 0, 3 and 7, size is 8 and pieces 1, 2, 4, 5 and 6 stay empty; when an id is listed
  // twice, the later line's piece overwrites the earlier one.
  vocabulary.size = highest + 1;
  vocabulary.pieces.resize(vocabulary.size);
  for (const auto& [token, id] : pairs) vocabulary.pieces[id] = replace_word_markers(token);
  vocabulary.blank_id = static_cast<std::uint32_t>(*blank);
  return vocabulary;
}

}  // namespace qm::meetings
