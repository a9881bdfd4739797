#pragma once
// The sample formats an input device may deliver natively, and their exact conversion to 32-bit float.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::microphone {

// In the order the audio-device vocabulary lists them.
enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u24, u32, u64, f32, f64, dsdu8, dsdu16, dsdu32 };

// The short name shown to the user and written into reports ("i16", "f32", ...).
std::string_view sample_format_label(SampleFormat format);

// Formats whose samples we convert; the others are refused when a capture opens.
bool sample_format_accepted(SampleFormat format);

// Bytes of one sample of an accepted format (the packed 24-bit and DSD formats answer their width, never used here).
std::size_t sample_format_bytes(SampleFormat format);

// One sample to float. Integers go to the nearest float first and are then scaled by a power of two, which is
// exact; so the largest positive 32- and 64-bit values land exactly on 1.0 instead of just below it. Unsigned
// formats are re-centred in integer arithmetic before that (for u32/u64: top bit flipped, word read as signed).
float sample_to_f32(std::int8_t x);
float sample_to_f32(std::int16_t x);
float sample_to_f32(std::int32_t x);
float sample_to_f32(std::int64_t x);
float sample_to_f32(std::uint8_t x);
float sample_to_f32(std::uint16_t x);
float sample_to_f32(std::uint32_t x);
float sample_to_f32(std::uint64_t x);
float sample_to_f32(float x);
float sample_to_f32(double x);

// Converts a block of little-endian samples of an accepted format into floats appended to out; bytes after the
// last whole sample are ignored. Refused formats append nothing.
void convert_samples_to_f32(SampleFormat format, std::span<const std::byte> block, std::vector<float>& out);

}  // namespace qm::microphone
