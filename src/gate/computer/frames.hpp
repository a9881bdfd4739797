#pragma once
// Pixel capture and frame encoding: a window or the whole screen becomes a JPEG of at most 1,200,000 bytes, found
// by trying smaller sizes until one fits.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "gate/computer/platform.hpp"
#include "gate/computer/tool_error.hpp"
#include "gate/computer/windows.hpp"

namespace qm::computer {

inline constexpr std::uint32_t ladder_first_side = 1280;
inline constexpr std::uint32_t ladder_last_side = 320;
inline constexpr std::size_t frame_byte_cap = 1'200'000;
inline constexpr int jpeg_quality = 80;

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The sizes to try, largest first: the longest side from min(longest, 1280), times 0.75 cut down, ending at 320;
// the aspect ratio kept up to rounding; no size twice in a row. Empty for an image without pixels.
std::vector<FrameSize> frame_ladder(std::uint32_t width, std::uint32_t height);

// One candidate size encoded, or nothing when it could not be.
using EncodeStep = std::function<std::optional<std::vector<std::uint8_t>>(FrameSize)>;

struct EncodedFrame {
  std::vector<std::uint8_t> jpeg;
  FrameSize size;
};

// The first size of the ladder whose JPEG fits the cap; frame_too_large when none does.
std::expected<EncodedFrame, ToolError> encode_frame_ladder(std::uint32_t width, std::uint32_t height,
                                                           const EncodeStep& step);

// JPEG at quality 80 of BGRA pixels resampled from the full-size image to the size (unchanged at the same size).
std::optional<std::vector<std::uint8_t>> encode_jpeg_step(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                          std::uint32_t height, FrameSize size);

struct CapturedFrame {
  std::vector<std::uint8_t> jpeg;
  Bounds bounds;
  FrameSize size;
};

// BGRA rows top to bottom, width × 4 bytes each; bytes beyond width × height pixels are ignored.
std::expected<CapturedFrame, ToolError> pixels_to_jpeg(std::vector<std::uint8_t> bgra, std::int64_t width,
                                                       std::int64_t height, const Bounds& bounds);

// A granted window, or the whole screen when there is none. The pixels of a window owned by another user are
// not read, nor those of a window that has taken the granted one's id.
std::expected<CapturedFrame, ToolError> capture_pixels(DesktopPlatform& platform,
                                                       const std::optional<WindowIdentity>& window);

}  // namespace qm::computer
