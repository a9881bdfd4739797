/*
 * Checks how raw device samples become 32-bit floats for every SampleFormat. Single samples are
 * tested at their extremes and compared by bits; then come block behaviour, the formats that
 * convert nothing, and each format's label, byte width and whether it is accepted. Signed integers
 * are divided by 2 to the power of one less than their bit count. Unsigned ones first have their
 * centre subtracted. f32 passes unchanged and f64 rounds to the nearest float.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gate/microphone/sample_format.hpp"

namespace {

using qm::microphone::SampleFormat;

// The float's bits, so -0.0, NaN payloads and exact roundings are all compared for real.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Lays each value's bytes out one after another with memcpy, so the block is little-endian only on
// a little-endian host, which these tests take for granted.
template <class T>
std::vector<std::byte> little_endian_bytes(std::initializer_list<T> values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::size_t at = 0;
  for (T v : values) {
    std::memcpy(out.data() + at, &v, sizeof(T));  // this host is little-endian, like the devices' blocks
    at += sizeof(T);
  }
  return out;
}

struct ConversionCase {
  const char* name;
  SampleFormat format;
  std::vector<std::byte> sample;
  float expected;
};

template <class T>
ConversionCase make_case(const char* name, SampleFormat format, T raw, float expected) {
  return {name, format, little_endian_bytes<T>({raw}), expected};
}

// NaN is compared by bits, so the conversion must keep this NaN's exact pattern, not just yield
// some NaN.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// i8 127 gives 127/128 = 0.9921875, and u8 255 minus its centre 128 gives the same. u32 0x80000001
// is 1 above the centre, so 2^-31. u64 2^63 + 2^61 is 2^61 above the centre, so 0.25. The 32- and
// 64-bit maximums give exactly 1.0 because the float nearest 2^31 - 1 or 2^63 - 1 is the power of
// two itself.
std::vector<ConversionCase> conversion_cases() {
  using I64 = std::int64_t;
  using U64 = std::uint64_t;
  // For f64, 1 + 2^-30 is less than half a float step (2^-23) above 1 and rounds down, while 1 +
  // 2^-24 + 2^-30 is past half a step and rounds up. Values beyond the float range become
  // infinity, and those below the smallest subnormal become zero.
  return {
      make_case<std::int8_t>("i8 min", SampleFormat::i8, -128, -1.0f),
      make_case<std::int8_t>("i8 max", SampleFormat::i8, 127, 0.9921875f),
      make_case<std::int8_t>("i8 zero", SampleFormat::i8, 0, 0.0f),
      make_case<std::int8_t>("i8 -1", SampleFormat::i8, -1, -0.0078125f),
      make_case<std::int16_t>("i16 min", SampleFormat::i16, -32768, -1.0f),
      make_case<std::int16_t>("i16 max", SampleFormat::i16, 32767, 32767.0f / 32768.0f),
      make_case<std::int16_t>("i16 one", SampleFormat::i16, 1, 0x1p-15f),
      make_case<std::int16_t>("i16 zero", SampleFormat::i16, 0, 0.0f),
      make_case<std::int32_t>("i32 min", SampleFormat::i32, std::numeric_limits<std::int32_t>::min(), -1.0f),
      make_case<std::int32_t>("i32 max is exactly one", SampleFormat::i32, 2147483647, 1.0f),
      // Nearest float first: 2^31 - 65 lies nearer 2^31 - 128 (the float below 2^31) ...
      make_case<std::int32_t>("i32 rounds down", SampleFormat::i32, 2147483583, 1.0f - 0x1p-24f),
      // ... and 2^31 - 64, half-way, goes to the even neighbour 2^31.
      make_case<std::int32_t>("i32 tie to even", SampleFormat::i32, 2147483584, 1.0f),
      make_case<std::int32_t>("i32 one", SampleFormat::i32, 1, 0x1p-31f),
      make_case<std::int32_t>("i32 minus one", SampleFormat::i32, -1, -0x1p-31f),
      make_case<I64>("i64 min", SampleFormat::i64, std::numeric_limits<I64>::min(), -1.0f),
      make_case<I64>("i64 max is exactly one", SampleFormat::i64, std::numeric_limits<I64>::max(), 1.0f),
      make_case<I64>("i64 one", SampleFormat::i64, 1, 0x1p-63f),
      make_case<I64>("i64 half", SampleFormat::i64, I64{1} << 62, 0.5f),
      make_case<I64>("i64 zero", SampleFormat::i64, 0, 0.0f),
      make_case<std::uint8_t>("u8 min", SampleFormat::u8, 0, -1.0f),
      make_case<std::uint8_t>("u8 centre is zero", SampleFormat::u8, 128, 0.0f),
      make_case<std::uint8_t>("u8 max", SampleFormat::u8, 255, 0.9921875f),
      make_case<std::uint8_t>("u8 below centre", SampleFormat::u8, 127, -0.0078125f),
      make_case<std::uint16_t>("u16 min", SampleFormat::u16, 0, -1.0f),
      make_case<std::uint16_t>("u16 centre", SampleFormat::u16, 32768, 0.0f),
      make_case<std::uint16_t>("u16 max", SampleFormat::u16, 65535, 32767.0f / 32768.0f),
      make_case<std::uint32_t>("u32 min", SampleFormat::u32, 0, -1.0f),
      make_case<std::uint32_t>("u32 centre", SampleFormat::u32, 0x8000'0000u, 0.0f),
      make_case<std::uint32_t>("u32 above centre", SampleFormat::u32, 0x8000'0001u, 0x1p-31f),
      make_case<std::uint32_t>("u32 max is exactly one", SampleFormat::u32, 0xFFFF'FFFFu, 1.0f),
      make_case<U64>("u64 min", SampleFormat::u64, 0, -1.0f),
      make_case<U64>("u64 centre", SampleFormat::u64, U64{1} << 63, 0.0f),
      make_case<U64>("u64 max is exactly one", SampleFormat::u64, std::numeric_limits<U64>::max(), 1.0f),
      make_case<U64>("u64 quarter", SampleFormat::u64, (U64{1} << 63) + (U64{1} << 61), 0.25f),
      make_case<float>("f32 unchanged", SampleFormat::f32, -0.7f, -0.7f),
      make_case<float>("f32 out of range kept", SampleFormat::f32, 1.5f, 1.5f),
      make_case<float>("f32 negative zero kept", SampleFormat::f32, -0.0f, -0.0f),
      make_case<float>("f32 infinity kept", SampleFormat::f32, -kInf, -kInf),
      make_case<float>("f32 NaN kept", SampleFormat::f32, kNaN, kNaN),
      make_case<float>("f32 smallest subnormal kept", SampleFormat::f32, 0x1p-149f, 0x1p-149f),
      make_case<double>("f64 one", SampleFormat::f64, 1.0, 1.0f),
      make_case<double>("f64 nearest float", SampleFormat::f64, 0.1, 0.1f),
      make_case<double>("f64 rounds to nearest", SampleFormat::f64, 1.0 + 0x1p-30, 1.0f),
      make_case<double>("f64 rounds up past half", SampleFormat::f64, 1.0 + 0x1p-24 + 0x1p-30, 1.0f + 0x1p-23f),
      make_case<double>("f64 too large is infinity", SampleFormat::f64, DBL_MAX, kInf),
      make_case<double>("f64 too small is zero", SampleFormat::f64, 1e-50, 0.0f),
      make_case<double>("f64 negative zero", SampleFormat::f64, -0.0, -0.0f),
      make_case<double>("f64 subnormal float", SampleFormat::f64, 0x1p-149, 0x1p-149f),
  };
}

// Every case is a single sample, so exactly one float must come out; the values are also printed
// when the bits differ.
TEST(SampleConversion, EveryFormatAtItsExtremes) {
  for (const auto& c : conversion_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<float> out;
    qm::microphone::convert_samples_to_f32(c.format, c.sample, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(bits(out[0]), bits(c.expected)) << out[0] << " vs " << c.expected;
  }
}

// The 9.0 already in out shows that conversion appends. The lone trailing byte is less than one
// 2-byte sample and is skipped, and 16384 gives 0.5.
TEST(SampleConversion, BlockKeepsOrderAppendsAndIgnoresATrailingPartialSample) {
  auto block = little_endian_bytes<std::int16_t>({-32768, 0, 16384, 32767});
  block.push_back(std::byte{0x7f});  // half a sample
  std::vector<float> out = {9.0f};
  qm::microphone::convert_samples_to_f32(SampleFormat::i16, block, out);
  EXPECT_EQ(out, (std::vector<float>{9.0f, -1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));
}

TEST(SampleConversion, RefusedFormatsConvertNothing) {
  // Twelve bytes hold a whole number of samples for every width here (1, 2, 3 or 4), so an empty
  // result comes from the format being refused, not from a short block.
  std::vector<std::byte> block(12, std::byte{0x40});
  for (auto format : {SampleFormat::i24, SampleFormat::u24, SampleFormat::dsdu8, SampleFormat::dsdu16,
                      SampleFormat::dsdu32}) {
    std::vector<float> out;
    qm::microphone::convert_samples_to_f32(format, block, out);
    EXPECT_TRUE(out.empty()) << qm::microphone::sample_format_label(format);
  }
}

// The 24-bit and dsd kinds are refused and every other format is accepted; widths run from 1 to 8
// bytes.
TEST(SampleFormat, LabelsWidthsAndWhichAreAccepted) {
  struct Row {
    SampleFormat format;
    const char* label;
    std::size_t bytes;
    bool accepted;
  };
  const Row rows[] = {
      {SampleFormat::i8, "i8", 1, true},          {SampleFormat::i16, "i16", 2, true},
      {SampleFormat::i24, "i24", 3, false},       {SampleFormat::i32, "i32", 4, true},
      {SampleFormat::i64, "i64", 8, true},        {SampleFormat::u8, "u8", 1, true},
      {SampleFormat::u16, "u16", 2, true},        {SampleFormat::u24, "u24", 3, false},
      {SampleFormat::u32, "u32", 4, true},        {SampleFormat::u64, "u64", 8, true},
      {SampleFormat::f32, "f32", 4, true},        {SampleFormat::f64, "f64", 8, true},
      {SampleFormat::dsdu8, "dsdu8", 1, false},   {SampleFormat::dsdu16, "dsdu16", 2, false},
      {SampleFormat::dsdu32, "dsdu32", 4, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(qm::microphone::sample_format_label(row.format), row.label);
    EXPECT_EQ(qm::microphone::sample_format_accepted(row.format), row.accepted) << row.label;
    EXPECT_EQ(qm::microphone::sample_format_bytes(row.format), row.bytes) << row.label;
  }
}

}  // namespace
