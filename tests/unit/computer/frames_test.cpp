// Frame encoding: the size ladder, the cap, the pixel-buffer check, colours through the byte order, alpha never
// weighing on colour, and the resampler against stb_image_resize's Catmull-Rom.
#include <gtest/gtest.h>
#include <stb/stb_image_resize.h>
#include <turbojpeg.h>

#include <random>

#include "gate/computer/frames.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/resample.hpp"

namespace qm::computer {
namespace {

// Builds the expected FrameSize list from width and height pairs.
std::vector<FrameSize> sizes(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<FrameSize> out;
  for (auto [w, h] : pairs) out.push_back({w, h});
  return out;
}

// The first step caps the longest side at 1280, each later step takes three quarters of it rounded
// down, and the last step is 320. The other side scales with the source, rounds to nearest and
// never falls below 1. For 1920 × 1080 this gives 1280 × 720, 960 × 540, 720 × 405, 540 × 304
// (from 303.75), 405 × 228 (from 227.8) and 320 × 180. A source no longer than 320 is its own
// single step, and 0 × 0 has no steps.
TEST(FrameLadder, StepListsShrinkTheLongestSideByQuartersDownTo320) {
  struct Case {
    std::uint32_t width, height;
    std::vector<FrameSize> expected;
  };
  const Case cases[] = {
      {1920, 1080, sizes({{1280, 720}, {960, 540}, {720, 405}, {540, 304}, {405, 228}, {320, 180}})},
      {1000, 10, sizes({{1000, 10}, {750, 8}, {562, 6}, {421, 4}, {320, 3}})},
      {5000, 1, sizes({{1280, 1}, {960, 1}, {720, 1}, {540, 1}, {405, 1}, {320, 1}})},
      {300, 200, sizes({{300, 200}})},
      {400, 300, sizes({{400, 300}, {320, 240}})},
      {1280, 2, sizes({{1280, 2}, {960, 2}, {720, 1}, {540, 1}, {405, 1}, {320, 1}})},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(frame_ladder(c.width, c.height), c.expected);
  }
}

// Steps are tried in ladder order and the first whose JPEG is at most 1,200,000 bytes wins. A step
// that fails to encode is skipped. When all six steps are over the cap or fail, the answer is
// frame_too_large, after every step has been tried.
TEST(FrameLadder, TakesTheFirstStepThatFitsTheInclusiveCap) {
  struct Case {
    std::vector<std::optional<std::size_t>> step_bytes;  // none: that step fails to encode
    std::optional<FrameSize> chosen;
  };
  const Case cases[] = {
      {{1'200'001, 1'200'000}, FrameSize{960, 540}},
      {{std::nullopt, 5}, FrameSize{960, 540}},
      {{1'200'000}, FrameSize{1280, 720}},
      {{2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000, 2'000'000}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<FrameSize> tried;
    // The encoder stub records each size asked for and answers with the scripted byte count for
    // that step.
    auto encoded = encode_frame_ladder(1920, 1080, [&](FrameSize size) -> std::optional<std::vector<std::uint8_t>> {
      const std::size_t step = tried.size();
      tried.push_back(size);
      if (step >= c.step_bytes.size() || !c.step_bytes[step]) return std::nullopt;
      return std::vector<std::uint8_t>(*c.step_bytes[step]);
    });
    if (c.chosen) {
      ASSERT_TRUE(encoded);
      EXPECT_EQ(encoded->size, *c.chosen);
      EXPECT_EQ(tried.back(), *c.chosen);
    } else {
      ASSERT_FALSE(encoded);
      EXPECT_EQ(encoded.error(), (ToolError{ErrorCode::frame_too_large, std::string(msg::frame_too_large)}));
      EXPECT_EQ(tried.size(), 6u);
    }
  }
  // A 0 × 0 source has no steps, so nothing is encoded and the answer is frame_too_large.
  auto empty = encode_frame_ladder(0, 0, [](FrameSize) { return std::optional<std::vector<std::uint8_t>>(); });
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ErrorCode::frame_too_large);
}

// Every byte, the fourth included, is a left-to-right ramp of 0–199 plus 0–55 of seeded noise, so
// values stay within 0–254 and the same seed always gives the same frame.
std::vector<std::uint8_t> noise_frame(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Smooth enough to look like a picture, with noise to reach every rounding case.
    pixels[i] = static_cast<std::uint8_t>((i / 4 % width) * 200 / width + random() % 56);
  }
  return pixels;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Decodes a JPEG with TurboJPEG into packed RGB so that tests can read pixel values.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  // The header supplies the dimensions that size the output buffer; pitch 0 in the next call means
  // rows of width × 3 bytes.
  tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsampling, &colourspace);
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  tjDecompress2(decoder, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0);
  tjDestroy(decoder);
  return out;
}

// The buffer must hold width × height × 4 bytes: one byte short is refused with
// capture_unavailable, extra bytes are ignored, and 2^40 × 2^40 is refused rather than attempted.
TEST(FrameEncoding, ThePixelBufferMustHoldTheWholeFrame) {
  const Bounds bounds{0, 0, 30, 20};
  // The code prefix is rebuilt here because only the error message is compared.
  const std::string incomplete = "capture_unavailable: " + std::string(msg::capture_incomplete_buffer);
  auto frame = [&](std::size_t bytes) { return pixels_to_jpeg(std::vector<std::uint8_t>(bytes, 0x80), 30, 20, bounds); };
  auto short_by_one = frame(30 * 20 * 4 - 1);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ("capture_unavailable: " + short_by_one.error().message, incomplete);
  EXPECT_TRUE(frame(30 * 20 * 4));
  EXPECT_TRUE(frame(30 * 20 * 4 + 3));
  EXPECT_FALSE(pixels_to_jpeg({}, 1LL << 40, 1LL << 40, bounds));
}

TEST(FrameEncoding, ColoursSurviveInTheirOrderWithOrWithoutResampling) {
  // B, G, R, fourth byte: an orange that would turn blue if the channels were swapped the wrong way.
  for (auto [width, height] : {std::pair{300u, 200u}, std::pair{2000u, 1000u}}) {
    // 300 × 200 is encoded at its own size, while 2000 × 1000 is resampled to 1280 × 640, so both
    // paths are checked.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 0x10;
      pixels[i + 1] = 0x80;
      pixels[i + 2] = 0xF0;
      pixels[i + 3] = 0x00;
    }
    // The bounds, negative x included, are handed back unchanged with the frame.
    auto captured = pixels_to_jpeg(pixels, width, height, {-5, 7, double(width), double(height)});
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->bounds, (Bounds{-5, 7, double(width), double(height)}));
    Decoded image = decode(captured->jpeg);
    EXPECT_EQ(static_cast<std::uint32_t>(image.width), captured->size.width);
    EXPECT_EQ(static_cast<std::uint32_t>(image.height), captured->size.height);
    // A flat colour encodes far under the cap, so the first ladder step is the one kept.
    EXPECT_EQ(captured->size, frame_ladder(width, height).front());
    const std::size_t middle = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    // The bytes B, G, R come out as R = 0xF0, G = 0x80, B = 0x10; the tolerance of 3 absorbs JPEG
    // loss.
    EXPECT_NEAR(image.rgb[middle], 0xF0, 3);
    EXPECT_NEAR(image.rgb[middle + 1], 0x80, 3);
    EXPECT_NEAR(image.rgb[middle + 2], 0x10, 3);
  }
}

// Alpha 255 and alpha 0 must give identical JPEG bytes, both at 300 × 200 and at 1500 × 900, which
// is resampled to 1280 × 768.
TEST(FrameEncoding, TheFourthByteNeverChangesTheJpeg) {
  for (auto [width, height] : {std::pair{300u, 200u}, std::pair{1500u, 900u}}) {
    std::vector<std::uint8_t> opaque = noise_frame(width, height, 11);
    std::vector<std::uint8_t> clear = opaque;
    for (std::size_t i = 3; i < opaque.size(); i += 4) {
      opaque[i] = 255;
      clear[i] = 0;
    }
    auto a = pixels_to_jpeg(opaque, width, height, {});
    auto b = pixels_to_jpeg(clear, width, height, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->jpeg, b->jpeg);
  }
}

// Each step is encoded while it is resampled; the JPEG is the very one libturbojpeg's one-call encode gives for the
// finished resampled image, whether the rows come in one piece (small frames) or band by band from the helpers.
TEST(FrameEncoding, EncodingAlongTheResamplingGivesTheOneCallJpeg) {
  // Source and target sizes; some pairs, such as 333 × 777 → 101 × 236, are not on any ladder.
  struct Case {
    std::uint32_t sw, sh, tw, th;
  };
  const Case cases[] = {{1920, 1080, 1280, 720}, {3840, 2160, 1280, 720}, {2560, 1440, 960, 540},
                        {500, 400, 400, 320},    {1000, 10, 750, 8},       {333, 777, 101, 236}};
  tjhandle compressor = tjInitCompress();
  ASSERT_NE(compressor, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) + "x" +
                 std::to_string(c.th));
    // Seeding with the target width varies the noise from case to case.
    const std::vector<std::uint8_t> source = noise_frame(c.sw, c.sh, c.tw);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.tw) * c.th * 3);
    // The reference resamples the whole frame first and then compresses it in one call with 4:2:0
    // subsampling at jpeg_quality; encode_jpeg_step must match it byte for byte.
    resample_bgra_to_rgb(source.data(), c.sw, c.sh, c.sw * 4, rgb.data(), c.tw, c.th);
    unsigned char* jpeg = nullptr;
    unsigned long bytes = 0;
    ASSERT_EQ(tjCompress2(compressor, rgb.data(), int(c.tw), int(c.tw * 3), int(c.th), TJPF_RGB, &jpeg, &bytes,
                          TJSAMP_420, jpeg_quality, 0),
              0);
    const std::vector<std::uint8_t> expected(jpeg, jpeg + bytes);
    // TurboJPEG allocated this buffer, so tjFree releases it once it has been copied.
    tjFree(jpeg);
    auto streamed = encode_jpeg_step(source, c.sw, c.sh, FrameSize{c.tw, c.th});
    ASSERT_TRUE(streamed);
    EXPECT_EQ(*streamed, expected);
  }
  tjDestroy(compressor);
}

// At equal size the resampler only reorders the channels: RGB byte 0 is source byte 2, byte 1
// stays, and byte 2 is source byte 0, with no rounding drift.
TEST(Resampler, TheSameSizeKeepsEveryColour) {
  const std::vector<std::uint8_t> source = noise_frame(37, 23, 3);
  std::vector<std::uint8_t> rgb(37 * 23 * 3);
  resample_bgra_to_rgb(source.data(), 37, 23, 37 * 4, rgb.data(), 37, 23);
  for (std::size_t p = 0; p < 37 * 23; ++p) {
    ASSERT_EQ(rgb[3 * p], source[4 * p + 2]);
    ASSERT_EQ(rgb[3 * p + 1], source[4 * p + 1]);
    ASSERT_EQ(rgb[3 * p + 2], source[4 * p]);
  }
}

// The means of the 2 × 2 blocks, an odd last column or row paired with itself.
std::vector<std::uint8_t> block_means(const std::vector<std::uint8_t>& source, std::uint32_t& width,
                                      std::uint32_t& height) {
  // Halving rounds up, so 17 × 9 becomes 9 × 5; the clamped reads in at() repeat the last column
  // or row when a size is odd.
  const std::uint32_t half_width = (width + 1) / 2;
  const std::uint32_t half_height = (height + 1) / 2;
  std::vector<std::uint8_t> means(static_cast<std::size_t>(half_width) * half_height * 4);
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return int(source[(static_cast<std::size_t>(std::min(y, height - 1)) * width + std::min(x, width - 1)) * 4 + c]);
  };
  for (std::uint32_t y = 0; y < half_height; ++y) {
    for (std::uint32_t x = 0; x < half_width; ++x) {
      for (int c = 0; c < 4; ++c) {
        // (sum + 2) >> 2 is the mean rounded half up: for 1 + 2 + 2 + 2 = 7, 9 >> 2 = 2.
        const int sum = at(2 * x, 2 * y, c) + at(2 * x + 1, 2 * y, c) + at(2 * x, 2 * y + 1, c) + at(2 * x + 1, 2 * y + 1, c);
        means[(static_cast<std::size_t>(y) * half_width + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
  // The caller's width and height are overwritten with the halved size, which the stb call then
  // reads.
  width = half_width;
  height = half_height;
  return means;
}

// Shrinking to half or less on both sides starts from the 2 × 2 means; everything else is the cubic alone.
TEST(Resampler, AgreesWithStbCatmullRomWithinOneLevel) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
    bool halved;
  };
  const Case cases[] = {{1920, 1080, 1280, 720, false}, {3840, 2160, 1280, 720, true}, {1000, 10, 562, 6, false},
                        {5000, 1, 1280, 1, false},      {333, 777, 101, 236, true},    {17, 9, 5, 3, true},
                        {640, 480, 960, 720, false},    {2, 2, 1, 1, true},            {2560, 1440, 1280, 720, true},
                        {3840, 2160, 960, 540, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) + "x" +
                 std::to_string(c.th));
    EXPECT_EQ(halves_first(c.sw, c.sh, c.tw, c.th), c.halved);
    // The seed differs from case to case.
    const std::vector<std::uint8_t> source = noise_frame(c.sw, c.sh, c.sw + c.th);
    std::uint32_t width = c.sw;
    std::uint32_t height = c.sh;
    const std::vector<std::uint8_t> input = c.halved ? block_means(source, width, height) : source;
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(c.tw) * c.th * 4);
    // stb treats all four bytes as plain channels in linear space with clamped edges and the
    // Catmull-Rom filter, so its output keeps the BGRA layout; it returns 1 on success.
    ASSERT_EQ(stbir_resize_uint8_generic(input.data(), int(width), int(height), int(width * 4), expected.data(),
                                         int(c.tw), int(c.th), int(c.tw * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
                                         STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr),
              1);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(c.tw) * c.th * 3);
    resample_bgra_to_rgb(source.data(), c.sw, c.sh, c.sw * 4, rgb.data(), c.tw, c.th);
    int worst = 0;
    for (std::size_t p = 0; p < static_cast<std::size_t>(c.tw) * c.th; ++p) {
      for (int channel = 0; channel < 3; ++channel) {
        // The expected image is BGRA, so RGB channel c is compared with byte 2 − c of the same
        // pixel.
        worst = std::max(worst, std::abs(int(rgb[3 * p + channel]) - int(expected[4 * p + 2 - channel])));
      }
    }
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
}  // namespace qm::computer
