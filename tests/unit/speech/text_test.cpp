/*
 * Tests three parakeet helpers on plain data: joining vocabulary pieces into text with white space
 * collapsed and trimmed, transposing a channel-major buffer into frame rows, and trimming only
 * trailing white space.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "meetings/parakeet/text.hpp"
#include "meetings/parakeet/window.hpp"

namespace {

TEST(TokensToText, JoinsPiecesAndNormalisesWhiteSpace) {
  // The pieces include a double space, a no-break space, an ideographic space with a line
  // separator, an empty piece and a bracketed one; ids 8, 1000 and -1 fall outside these eight
  // entries.
  const std::vector<std::string> vocab = {" um", " dois", "!", "a  b", "c\u00a0d", "\u3000e\u2028", "", "<x>"};
  struct Case {
    std::vector<std::int32_t> tokens;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{0, 1, 2}, "um dois!"},
      {{3}, "a b"},
      {{4, 0}, "c d um"},
      {{5, 5}, "e e"},
      {{6, 6}, ""},
      {{7, 2}, "<x>!"},
      {{0, 8, 1000, -1, 1}, "um dois"},  // ids without a piece add nothing
  };
  for (const auto& c : cases) EXPECT_EQ(qm::meetings::tokens_to_text(c.tokens, vocab), c.text);
}

TEST(FramesFromChannels, TurnsChannelMajorIntoFrameRows) {
  const std::vector<std::pair<std::size_t, std::size_t>> shapes = {{0, 0}, {1, 1}, {4, 9}, {3, 5}, {8, 8}, {70, 67},
                                                                    {1024, 13}, {5, 130}};
  for (const auto& [width, rows] : shapes) {
    std::vector<float> channels(width * rows);
    // Each cell holds its own index, so a misplaced copy shows as a wrong value, and frames start
    // at -1 so an unwritten cell fails too.
    for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = static_cast<float>(i);
    std::vector<float> frames(width * rows, -1.0f);
    qm::meetings::frames_from_channels(channels, width, rows, frames);
    // Frame t, channel d must come from row d, column t of the input: with width 4 and 9 rows,
    // frames[1*4+2] must equal channels[2*9+1], which is 19.
    for (std::size_t t = 0; t < rows; ++t)
      for (std::size_t d = 0; d < width; ++d)
        ASSERT_EQ(frames[t * width + d], channels[d * rows + t]) << width << "x" << rows << " at " << t << "," << d;
  }
}

TEST(WhiteSpace, TrimsOnlyTheEnd) {
  EXPECT_EQ(qm::meetings::trim_trailing_white_space(" \ta b \u0085\u2009\r"), " \ta b");
  EXPECT_EQ(qm::meetings::trim_trailing_white_space("\u00a0"), "");
  EXPECT_EQ(qm::meetings::trim_trailing_white_space("x\u2581"), "x\u2581");  // the word marker is not white space
}

}  // namespace
