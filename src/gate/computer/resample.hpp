#pragma once
// Separable Catmull-Rom resampling (the cubic with B = 0, C = 0.5, support 2, widened by the reduction factor when
// shrinking), edges clamped, pixel centres aligned. It reads BGRA frames and writes packed RGB: the fourth byte
// never reaches a colour, whatever it holds. Fixed-point weights with multiply-add vector loops (the scalar
// loops give the very same bytes); large frames are split by rows across helper threads kept for the process.
// A frame shrunk to half its size or less on both sides (a 4K screen to 1280 × 720) is first reduced to the means
// of its 2 × 2 blocks, made row by row as the passes need them: the kernel then spans half as many pixels each
// way, which halves the work, and a box of two pixels takes nothing away that the cubic widened to three or
// more would have kept.
//
// stb_image_resize computes the same filter (its CATMULLROM filter with clamped edges gives the same pixels within
// one level); this one exists because a frame must shrink in about the time its JPEG takes to encode, and stb's
// scalar floating-point loops take ten to forty times that for 1080p and 4K screens.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qm::computer {

// src: source_height rows of source_width BGRA pixels, source_stride bytes apart. dst: target_width × target_height
// RGB pixels, rows back to back. Any size of at least 1 × 1 on both sides; the same size copies the colours.
// Throws std::bad_alloc when its buffers cannot be had.
// Whether a resampling between these sizes starts from the 2 × 2 means.
bool halves_first(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                  std::uint32_t target_height);

void resample_bgra_to_rgb(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
                          std::size_t source_stride, std::uint8_t* dst, std::uint32_t target_width,
                          std::uint32_t target_height);

// Target rows [begin, end) are written; calls come from the calling thread, in order, covering every row once.
using RowsReady = std::function<void(std::uint32_t begin, std::uint32_t end)>;

// The same, handing each finished run of rows over while the rows below it are still being made, so a consumer
// (the JPEG encoder) works alongside the resampling instead of after it. The calling thread consumes; the helpers
// resample, and the calling thread makes a run itself when nobody has started the one it needs next. `ready` must
// not throw.
void resample_bgra_to_rgb(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
                          std::size_t source_stride, std::uint8_t* dst, std::uint32_t target_width,
                          std::uint32_t target_height, const RowsReady& ready);

}  // namespace qm::computer
