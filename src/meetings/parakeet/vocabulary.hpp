#pragma once
// The model's vocabulary: token id → text piece, read from the model folder's "vocab.txt".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm::meetings {

struct Vocabulary {
  std::vector<std::string> pieces;  // index = token id; "▁" already turned into " "; unlisted ids are empty
  std::uint64_t size = 0;           // highest listed id + 1
  std::uint32_t blank_id = 0;
};

// How many entries a vocabulary may have, and where that bound comes from (it names the bound in the error).
struct VocabularyBound {
  std::uint64_t max_entries;
  bool from_model_output;  // the decoder/joint's declared output width, rather than the fixed ceiling
};

// Without a declared output width, a table of more than this many entries is refused: the real vocabulary has a
// few thousand, and the table is allocated up front.
inline constexpr std::uint64_t kVocabularyCeiling = 1u << 20;

// Parses the text of vocab.txt (valid UTF-8). Lines that do not read as "token id" are skipped; an id at or beyond
// the bound, or no "<blk>" line, fails the load.
Result<Vocabulary> parse_vocabulary(std::string_view text, VocabularyBound bound);

}  // namespace qm::meetings
