/*
 * Names, sizes and float conversion of the device sample formats. convert_samples_to_f32 picks a
 * typed loop per format. The loop reads each sample with memcpy and maps it through a
 * sample_to_f32 overload. Integer samples are scaled so the type's full range spans about -1 to 1,
 * with unsigned ones re-centred on zero first. Formats that sample_format_accepted refuses append
 * nothing here.
 */
#include "gate/microphone/sample_format.hpp"

#include <bit>
#include <cstring>

namespace qm::microphone {
namespace {

// Samples are copied byte for byte into native types, so native byte order must match the
// little-endian blocks.
static_assert(std::endian::native == std::endian::little,
              "device blocks are little-endian and are read in place; a big-endian build needs byte swapping here");

template <class T>
void convert_typed(std::span<const std::byte> block, std::vector<float>& out) {
  // Trailing bytes short of a whole sample are ignored; for example, 7 bytes of i16 give 3
  // samples.
  const std::size_t count = block.size() / sizeof(T);
  const std::size_t start = out.size();
  // Appends after whatever out already holds rather than overwriting it.
  out.resize(start + count);
  float* dst = out.data() + start;
  const std::byte* src = block.data();
  for (std::size_t i = 0; i < count; ++i) {
    T value;
    // memcpy rather than a cast, because the block need not be aligned for T.
    std::memcpy(&value, src + i * sizeof(T), sizeof(T));
    dst[i] = sample_to_f32(value);
  }
}

}  // namespace

std::string_view sample_format_label(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "i8";
    case SampleFormat::i16: return "i16";
    case SampleFormat::i24: return "i24";
    case SampleFormat::i32: return "i32";
    case SampleFormat::i64: return "i64";
    case SampleFormat::u8: return "u8";
    case SampleFormat::u16: return "u16";
    case SampleFormat::u24: return "u24";
    case SampleFormat::u32: return "u32";
    case SampleFormat::u64: return "u64";
    case SampleFormat::f32: return "f32";
    case SampleFormat::f64: return "f64";
    case SampleFormat::dsdu8: return "dsdu8";
    case SampleFormat::dsdu16: return "dsdu16";
    case SampleFormat::dsdu32: return "dsdu32";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

bool sample_format_accepted(SampleFormat format) {
  switch (format) {
    // These formats have no case in convert_samples_to_f32, so nothing could be produced from
    // them.
    case SampleFormat::i24:
    case SampleFormat::u24:
    case SampleFormat::dsdu8:
    case SampleFormat::dsdu16:
    case SampleFormat::dsdu32:
      return false;
    default:
      return true;
  }
}

std::size_t sample_format_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8:
    case SampleFormat::u8:
    case SampleFormat::dsdu8:
      return 1;
    case SampleFormat::i16:
    case SampleFormat::u16:
    case SampleFormat::dsdu16:
      return 2;
    case SampleFormat::i24:
    case SampleFormat::u24:
      return 3;
    case SampleFormat::i32:
    case SampleFormat::u32:
    case SampleFormat::f32:
    case SampleFormat::dsdu32:
      return 4;
    case SampleFormat::i64:
    case SampleFormat::u64:
    case SampleFormat::f64:
      return 8;
  }
  // The fallback of 1 keeps the division in push_input_samples from ever dividing by zero.
  return 1;
}

// Multiplying by a power of two only changes the exponent, so the one rounding happens in the cast.
float sample_to_f32(std::int8_t x) { return static_cast<float>(x) * 0x1p-7f; }
// For example, -32768 gives -1.0 and 16384 gives 0.5.
float sample_to_f32(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
float sample_to_f32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
float sample_to_f32(std::int64_t x) { return static_cast<float>(x) * 0x1p-63f; }
// 128 is the silent midpoint and maps to 0; 0 maps to -1.
float sample_to_f32(std::uint8_t x) { return static_cast<float>(static_cast<int>(x) - 128) * 0x1p-7f; }
float sample_to_f32(std::uint16_t x) { return static_cast<float>(static_cast<int>(x) - 32768) * 0x1p-15f; }
float sample_to_f32(std::uint32_t x) {
  // Flipping the top bit moves the unsigned offset range onto the signed one: 0x80000000 becomes
  // 0, and 0 becomes the minimum, which maps to -1.
  return sample_to_f32(static_cast<std::int32_t>(x ^ 0x8000'0000u));
}
float sample_to_f32(std::uint64_t x) {
  return sample_to_f32(static_cast<std::int64_t>(x ^ 0x8000'0000'0000'0000ull));
}
// Float samples pass through unchanged, with no clamping.
float sample_to_f32(float x) { return x; }
float sample_to_f32(double x) { return static_cast<float>(x); }

void convert_samples_to_f32(SampleFormat format, std::span<const std::byte> block, std::vector<float>& out) {
  switch (format) {
    case SampleFormat::i8: return convert_typed<std::int8_t>(block, out);
    case SampleFormat::i16: return convert_typed<std::int16_t>(block, out);
    case SampleFormat::i32: return convert_typed<std::int32_t>(block, out);
    case SampleFormat::i64: return convert_typed<std::int64_t>(block, out);
    case SampleFormat::u8: return convert_typed<std::uint8_t>(block, out);
    case SampleFormat::u16: return convert_typed<std::uint16_t>(block, out);
    case SampleFormat::u32: return convert_typed<std::uint32_t>(block, out);
    case SampleFormat::u64: return convert_typed<std::uint64_t>(block, out);
    case SampleFormat::f32: {
      const std::size_t count = block.size() / sizeof(float);
      const std::size_t start = out.size();
      out.resize(start + count);
      // f32 blocks already have the output layout, so they are copied in bulk.
      std::memcpy(out.data() + start, block.data(), count * sizeof(float));
      return;
    }
    case SampleFormat::f64: return convert_typed<double>(block, out);
    // Formats without a case leave out unchanged.
    default: return;
  }
}

}  // namespace qm::microphone
