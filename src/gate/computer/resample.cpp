#include "gate/computer/resample.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/threads.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define QM_RESAMPLE_X86 1
#endif

namespace qm::computer {
namespace {

// Weights are Q14 and each set sums to exactly 1 << 14. The vertical pass keeps six fractional bits for the
// horizontal one; the vector and scalar loops compute the very same integers.
constexpr int weight_bits = 14;
constexpr int middle_bits = 6;
constexpr int vertical_shift = weight_bits - middle_bits;
constexpr int horizontal_shift = weight_bits + middle_bits;

double catmull_rom(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 1.0 - x * x * (2.5 - 1.5 * x);
  if (x < 2.0) return 2.0 - x * (4.0 + x * (0.5 * x - 2.5));
  return 0.0;
}

// A pair of weights as the multiply-add instructions take them: the first for even lanes, the second for odd.
std::int32_t weight_pair(std::int16_t first, std::int16_t second) {
  return static_cast<std::int32_t>(static_cast<std::uint16_t>(first) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
}

// For each target position: the first source index and the weights of the source indices from there on.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int16_t> weights;   // `width` entries per target position, zero beyond its count
  // The same weights as pairs for the multiply-add loops, each pair repeated four times. Positions go by twos: for
  // positions 2g and 2g + 1, pair j of each sits side by side in one block of eight, so one load serves both.
  std::vector<std::int32_t> pairs;
  std::size_t width = 0;
  std::size_t pair_count = 0;          // `width / 2` rounded up

  // Pair j of a position is at the result + 8 × j.
  const std::int32_t* pairs_of(std::size_t position) const {
    return &pairs[((position / 2) * pair_count * 8) + (position % 2) * 4];
  }
};

Taps make_taps(std::uint32_t source, std::uint32_t target) {
  const double scale = static_cast<double>(target) / source;
  const double stretch = scale < 1.0 ? scale : 1.0;   // shrinking widens the kernel by 1 / scale
  const double radius = 2.0 / stretch;
  const std::int64_t last_index = static_cast<std::int64_t>(source) - 1;
  Taps taps;
  taps.width = static_cast<std::size_t>(std::min<double>(std::ceil(2.0 * radius) + 2, static_cast<double>(source)));
  taps.pair_count = (taps.width + 1) / 2;
  taps.first.resize(target);
  taps.count.resize(target);
  taps.weights.assign(taps.width * target, 0);
  taps.pairs.assign(((static_cast<std::size_t>(target) + 1) / 2) * taps.pair_count * 8, 0);
  std::vector<double> merged(taps.width);
  for (std::uint32_t out = 0; out < target; ++out) {
    const double centre = (out + 0.5) / scale - 0.5;
    const auto low = static_cast<std::int64_t>(std::ceil(centre - radius));
    const auto high = static_cast<std::int64_t>(std::floor(centre + radius));
    // Source positions beyond an edge read the edge pixel, so their weight joins the edge's.
    const std::int64_t first = std::clamp<std::int64_t>(low, 0, last_index);
    const std::int64_t last = std::clamp<std::int64_t>(high, 0, last_index);
    const auto span = static_cast<std::size_t>(last - first + 1);
    std::fill(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(span), 0.0);
    double total = 0.0;
    for (std::int64_t n = low; n <= high; ++n) {
      const double w = catmull_rom((static_cast<double>(n) - centre) * stretch);
      merged[static_cast<std::size_t>(std::clamp<std::int64_t>(n, 0, last_index) - first)] += w;
      total += w;
    }
    std::int16_t* row = &taps.weights[taps.width * out];
    int sum = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < span; ++i) {
      row[i] = static_cast<std::int16_t>(std::lround(merged[i] / total * (1 << weight_bits)));
      sum += row[i];
      if (std::abs(row[i]) > std::abs(row[largest])) largest = i;
    }
    row[largest] = static_cast<std::int16_t>(row[largest] + ((1 << weight_bits) - sum));
    // Taps that weigh nothing are left out at both ends (at a whole shrink factor the kernel's ends fall on
    // pixels): fewer multiplies, the same sums.
    std::size_t lead = 0;
    while (lead + 1 < span && row[lead] == 0) ++lead;
    std::size_t kept = span - lead;
    while (kept > 1 && row[lead + kept - 1] == 0) --kept;
    if (lead > 0) {
      std::copy(row + lead, row + lead + kept, row);
      std::fill(row + kept, row + span, std::int16_t{0});
    } else {
      std::fill(row + kept, row + span, std::int16_t{0});
    }
    taps.first[out] = static_cast<std::uint32_t>(first + static_cast<std::int64_t>(lead));
    taps.count[out] = static_cast<std::uint32_t>(kept);
    std::int32_t* pairs = const_cast<std::int32_t*>(taps.pairs_of(out));
    for (std::size_t j = 0; j < taps.pair_count; ++j) {
      const std::int16_t second = 2 * j + 1 < taps.width ? row[2 * j + 1] : 0;
      std::fill(pairs + 8 * j, pairs + 8 * j + 4, weight_pair(row[2 * j], second));
    }
  }
  return taps;
}

inline std::uint8_t clamp_byte(std::int32_t value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// ---- Vertical pass: one middle row (Q6, BGRA quadruples) from the source rows of its taps. Every byte is weighted,
// the fourth one too, which keeps the loop contiguous; the horizontal pass never reads it. ----

void vertical_scalar(const std::uint8_t* const* rows, const std::int16_t* weights, std::size_t count,
                     std::size_t begin, std::size_t end, std::int16_t* middle) {
  for (std::size_t i = begin; i < end; ++i) {
    std::int32_t acc = 1 << (vertical_shift - 1);
    for (std::size_t k = 0; k < count; ++k) acc += weights[k] * rows[k][i];
    middle[i] = static_cast<std::int16_t>(acc >> vertical_shift);
  }
}

#ifdef QM_RESAMPLE_X86
// Rows are taken two at a time, their bytes interleaved, so one multiply-add applies two taps.
std::size_t vertical_sse2(const std::uint8_t* const* rows, const std::int32_t* pairs, std::size_t count,
                          std::size_t n, std::int16_t* middle) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (vertical_shift - 1));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i low = round;
    __m128i high = round;
    for (std::size_t k = 0; k < count; k += 2) {
      const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k] + i)), zero);
      const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows[k + 1] + i)), zero);
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 4 * k));
      low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), w));
      high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w));
    }
    low = _mm_srai_epi32(low, vertical_shift);
    high = _mm_srai_epi32(high, vertical_shift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(middle + i), _mm_packs_epi32(low, high));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t vertical_avx2(const std::uint8_t* const* rows, const std::int32_t* pairs,
                                                          std::size_t count, std::size_t n, std::int16_t* middle) {
  const __m256i round = _mm256_set1_epi32(1 << (vertical_shift - 1));
  std::size_t i = 0;
  // Thirty-two bytes at a time share the row addresses and the weight of each pair.
  for (; i + 32 <= n; i += 32) {
    __m256i low0 = round, high0 = round, low1 = round, high1 = round;
    for (std::size_t k = 0; k < count; k += 2) {
      const std::uint8_t* first = rows[k] + i;
      const std::uint8_t* second = rows[k + 1] + i;
      const __m256i w = _mm256_set1_epi32(pairs[4 * k]);
      const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
      const __m256i b0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second)));
      const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16)));
      const __m256i b1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16)));
      low0 = _mm256_add_epi32(low0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a0, b0), w));
      high0 = _mm256_add_epi32(high0, _mm256_madd_epi16(_mm256_unpackhi_epi16(a0, b0), w));
      low1 = _mm256_add_epi32(low1, _mm256_madd_epi16(_mm256_unpacklo_epi16(a1, b1), w));
      high1 = _mm256_add_epi32(high1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a1, b1), w));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(middle + i),
                        _mm256_packs_epi32(_mm256_srai_epi32(low0, vertical_shift),
                                           _mm256_srai_epi32(high0, vertical_shift)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(middle + i + 16),
                        _mm256_packs_epi32(_mm256_srai_epi32(low1, vertical_shift),
                                           _mm256_srai_epi32(high1, vertical_shift)));
  }
  for (; i + 16 <= n; i += 16) {
    __m256i low = round;
    __m256i high = round;
    for (std::size_t k = 0; k < count; k += 2) {
      const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i)));
      const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + i)));
      const __m256i w = _mm256_set1_epi32(pairs[4 * k]);
      low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), w));
      high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), w));
    }
    low = _mm256_srai_epi32(low, vertical_shift);
    high = _mm256_srai_epi32(high, vertical_shift);
    // The packing works per 128-bit half, which puts the lanes back in their order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(middle + i), _mm256_packs_epi32(low, high));
  }
  return i;
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

// rows holds count source rows, plus one more (any row, weighted 0) when count is odd.
void vertical_pass(const std::uint8_t* const* rows, const std::int16_t* weights, const std::int32_t* pairs,
                   std::size_t count, std::size_t n, std::int16_t* middle) {
  std::size_t done = 0;
#ifdef QM_RESAMPLE_X86
  done = has_avx2() ? vertical_avx2(rows, pairs, count, n, middle) : vertical_sse2(rows, pairs, count, n, middle);
#else
  (void)pairs;
#endif
  vertical_scalar(rows, weights, count, done, n, middle);
}

void copy_row_to_middle(const std::uint8_t* row, std::size_t n, std::int16_t* middle) {
  for (std::size_t i = 0; i < n; ++i) middle[i] = static_cast<std::int16_t>(row[i] << middle_bits);
}

// ---- Horizontal pass: one RGB target row from the middle row. The middle row carries two padding pixels of zeros,
// so loops that take taps by pairs (and two positions at a time) may read past a position's last tap; the weights
// there are 0. ----

[[maybe_unused]] void horizontal_scalar(const std::int16_t* middle, const Taps& taps, std::uint32_t x, std::uint8_t* out) {
  constexpr std::int32_t round = 1 << (horizontal_shift - 1);
  const std::int16_t* p = middle + static_cast<std::size_t>(taps.first[x]) * 4;
  const std::int16_t* w = &taps.weights[taps.width * x];
  std::int32_t b = round, g = round, r = round;
  for (std::size_t j = 0; j < taps.count[x]; ++j) {
    b += w[j] * p[4 * j];
    g += w[j] * p[4 * j + 1];
    r += w[j] * p[4 * j + 2];
  }
  out[3 * x] = clamp_byte(r >> horizontal_shift);
  out[3 * x + 1] = clamp_byte(g >> horizontal_shift);
  out[3 * x + 2] = clamp_byte(b >> horizontal_shift);
}

#ifdef QM_RESAMPLE_X86
// Two neighbouring source pixels per multiply-add: their channels interleaved, each paired with its weight.
void horizontal_sse2(const std::int16_t* middle, const Taps& taps, std::uint32_t x, std::uint8_t* out,
                     bool room_after) {
  const std::int16_t* p = middle + static_cast<std::size_t>(taps.first[x]) * 4;
  const std::int32_t* pairs = taps.pairs_of(x);
  __m128i acc = _mm_set1_epi32(1 << (horizontal_shift - 1));
  for (std::size_t j = 0; 2 * j < taps.count[x]; ++j) {
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * j));
    const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(paired, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 8 * j))));
  }
  acc = _mm_shuffle_epi32(_mm_srai_epi32(acc, horizontal_shift), _MM_SHUFFLE(3, 0, 1, 2));  // R, G, B, A
  const auto rgba = static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(acc, acc), _mm_setzero_si128())));
  if (room_after) {
    std::memcpy(out + 3 * x, &rgba, 4);  // the fourth byte is overwritten by the next pixel
  } else {
    out[3 * x] = static_cast<std::uint8_t>(rgba);
    out[3 * x + 1] = static_cast<std::uint8_t>(rgba >> 8);
    out[3 * x + 2] = static_cast<std::uint8_t>(rgba >> 16);
  }
}

// The same for two target positions at once, one per 128-bit half.
__attribute__((target("avx2"))) void horizontal_avx2(const std::int16_t* middle, const Taps& taps,
                                                     std::uint32_t target_width, std::uint8_t* out) {
  std::uint32_t x = 0;
  for (; x + 1 < target_width; x += 2) {
    const std::int16_t* p0 = middle + static_cast<std::size_t>(taps.first[x]) * 4;
    const std::int16_t* p1 = middle + static_cast<std::size_t>(taps.first[x + 1]) * 4;
    const std::int32_t* pairs = taps.pairs_of(x);
    const std::size_t count = std::max(taps.count[x], taps.count[x + 1]);
    __m256i acc = _mm256_set1_epi32(1 << (horizontal_shift - 1));
    for (std::size_t j = 0; 2 * j < count; ++j) {
      const __m256i two = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 8 * j))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 8 * j)), 1);
      const __m256i paired = _mm256_unpacklo_epi16(two, _mm256_srli_si256(two, 8));
      acc = _mm256_add_epi32(
          acc, _mm256_madd_epi16(paired, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 8 * j))));
    }
    acc = _mm256_shuffle_epi32(_mm256_srai_epi32(acc, horizontal_shift), _MM_SHUFFLE(3, 0, 1, 2));
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(acc, acc), _mm256_setzero_si256());
    const auto first = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
    const auto second = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out + 3 * x, &first, 4);
    if (x + 2 < target_width) {
      std::memcpy(out + 3 * x + 3, &second, 4);
    } else {
      out[3 * x + 3] = static_cast<std::uint8_t>(second);
      out[3 * x + 4] = static_cast<std::uint8_t>(second >> 8);
      out[3 * x + 5] = static_cast<std::uint8_t>(second >> 16);
    }
  }
  if (x < target_width) horizontal_sse2(middle, taps, x, out, false);
}
#endif

void horizontal_pass(const std::int16_t* middle, const Taps& taps, std::uint32_t target_width, std::uint8_t* out) {
#ifdef QM_RESAMPLE_X86
  if (has_avx2()) {
    horizontal_avx2(middle, taps, target_width, out);
    return;
  }
  for (std::uint32_t x = 0; x < target_width; ++x) horizontal_sse2(middle, taps, x, out, x + 1 < target_width);
#else
  for (std::uint32_t x = 0; x < target_width; ++x) horizontal_scalar(middle, taps, x, out);
#endif
}

void middle_to_rgb(const std::int16_t* middle, std::uint32_t width, std::uint8_t* out) {
  constexpr std::int32_t round = 1 << (middle_bits - 1);
  for (std::uint32_t x = 0; x < width; ++x) {
    out[3 * x] = clamp_byte((middle[4 * x + 2] + round) >> middle_bits);
    out[3 * x + 1] = clamp_byte((middle[4 * x + 1] + round) >> middle_bits);
    out[3 * x + 2] = clamp_byte((middle[4 * x] + round) >> middle_bits);
  }
}

// ---- Halving: one row of the image of 2 × 2 means (the last column or row paired with itself when the side is
// odd), every byte rounded to nearest, halves up. ----

void halve_scalar(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t source_width,
                  std::uint32_t begin, std::uint32_t end, std::uint8_t* out) {
  for (std::uint32_t x = begin; x < end; ++x) {
    const std::size_t left = static_cast<std::size_t>(2 * x) * 4;
    const std::size_t right = static_cast<std::size_t>(std::min(2 * x + 1, source_width - 1)) * 4;
    for (std::size_t c = 0; c < 4; ++c) {
      out[4 * x + c] = static_cast<std::uint8_t>((upper[left + c] + upper[right + c] + lower[left + c] +
                                                  lower[right + c] + 2) >> 2);
    }
  }
}

#ifdef QM_RESAMPLE_X86
// Sixteen source pixels of each row make eight: neighbouring pixels' bytes side by side, added in pairs by one
// multiply-add against ones, then the two rows added.
__attribute__((target("avx2"))) inline __m256i pair_sums(const std::uint8_t* p) {
  const __m256i side_by_side = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                                                0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i bytes = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), side_by_side);
  return _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
}

__attribute__((target("avx2"))) std::uint32_t halve_avx2(const std::uint8_t* upper, const std::uint8_t* lower,
                                                         std::uint32_t source_width, std::uint8_t* out) {
  const __m256i two = _mm256_set1_epi16(2);
  std::uint32_t x = 0;
  for (; 2 * (x + 8) <= source_width; x += 8) {
    const std::size_t at = static_cast<std::size_t>(2 * x) * 4;
    // Pixels 0–1, 2–3 | 4–5, 6–7 and 8–9, 10–11 | 12–13, 14–15, four channels each.
    const __m256i low = _mm256_add_epi16(pair_sums(upper + at), pair_sums(lower + at));
    const __m256i high = _mm256_add_epi16(pair_sums(upper + at + 32), pair_sums(lower + at + 32));
    const __m256i means = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, two), 2),
                                              _mm256_srli_epi16(_mm256_add_epi16(high, two), 2));
    // The packing interleaves the halves: [0–3, 8–11 | 4–7, 12–15] back into order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + static_cast<std::size_t>(x) * 4),
                        _mm256_permute4x64_epi64(means, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  return x;
}
#endif

void halve_row(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
               std::size_t source_stride, std::uint32_t row, std::uint8_t* out) {
  const std::uint8_t* upper = src + static_cast<std::size_t>(2 * row) * source_stride;
  const std::uint8_t* lower = src + static_cast<std::size_t>(std::min(2 * row + 1, source_height - 1)) * source_stride;
  const std::uint32_t width = (source_width + 1) / 2;
  std::uint32_t done = 0;
#ifdef QM_RESAMPLE_X86
  if (has_avx2()) done = halve_avx2(upper, lower, source_width, out);
#endif
  halve_scalar(upper, lower, source_width, done, width, out);
}

struct Job {
  const std::uint8_t* src;
  std::uint32_t source_width;    // of the rows the passes read: the image of means when halving
  std::uint32_t source_height;
  std::size_t source_stride;
  std::uint8_t* dst;
  std::uint32_t target_width;
  std::uint32_t target_height;
  const Taps* rows;      // null when the height stays
  const Taps* columns;   // null when the width stays
  bool halving;          // src is the full image, source_width × source_height its means
  std::uint32_t full_width;
  std::uint32_t full_height;
};

void run_rows(const Job& job, std::uint32_t begin, std::uint32_t end) {
  const std::size_t n = static_cast<std::size_t>(job.source_width) * 4;
  // Kept by each thread for the next band: fresh buffers of this size cost their page faults every time.
  thread_local std::vector<std::int16_t> middle;
  middle.assign(n + 8, 0);
  std::vector<const std::uint8_t*> sources(job.rows ? job.rows->width + 1 : 0);
  // The rows of means this band reads, made once for it; bands overlap by a few rows.
  thread_local std::vector<std::uint8_t> halved;
  std::uint32_t halved_first = 0;
  if (job.halving && begin < end) {
    std::uint32_t low = begin;
    std::uint32_t high = end;
    if (job.rows) {
      low = job.rows->first[begin];
      high = 0;
      for (std::uint32_t y = begin; y < end; ++y) {
        low = std::min(low, job.rows->first[y]);
        high = std::max(high, job.rows->first[y] + job.rows->count[y]);
      }
    }
    halved.resize(static_cast<std::size_t>(high - low) * n);
    for (std::uint32_t r = low; r < high; ++r) {
      halve_row(job.src, job.full_width, job.full_height, job.source_stride, r, halved.data() + (r - low) * n);
    }
    halved_first = low;
  }
  auto source_row = [&](std::size_t r) -> const std::uint8_t* {
    if (job.halving) return halved.data() + (r - halved_first) * n;
    return job.src + r * job.source_stride;
  };
  for (std::uint32_t y = begin; y < end; ++y) {
    if (job.rows) {
      const std::size_t count = job.rows->count[y];
      const std::uint32_t first = job.rows->first[y];
      for (std::size_t k = 0; k < count; ++k) sources[k] = source_row(first + k);
      sources[count] = sources[0];  // read by an odd count's last pair, weighted 0
      vertical_pass(sources.data(), &job.rows->weights[job.rows->width * y],
                    job.rows->pairs_of(y), count, n, middle.data());
    } else {
      copy_row_to_middle(source_row(y), n, middle.data());
    }
    std::uint8_t* out = job.dst + static_cast<std::size_t>(y) * job.target_width * 3;
    if (job.columns) {
      horizontal_pass(middle.data(), *job.columns, job.target_width, out);
    } else {
      middle_to_rgb(middle.data(), job.target_width, out);
    }
  }
}

// Helper threads kept for the life of the process: starting threads for every frame costs about as much as the
// resampling they share. One frame at a time uses them; a frame that finds them busy is resampled by its own thread.
class RowWorkers {
 public:
  static RowWorkers& shared() {
    static RowWorkers* const workers = new RowWorkers();  // never destroyed: its threads outlive static destruction
    return *workers;
  }

  std::size_t helper_count() const { return threads_.size(); }

  // Runs body(0) … body(bands - 1), on the calling thread and on the helpers; true when none of them threw. With
  // `consume`, the calling thread instead hands each band to consume(band), in order, as soon as it is done, and
  // runs a band itself only when the next one is not taken yet; consumption stops at the first band that threw.
  bool run(unsigned bands, const std::function<void(unsigned)>& body,
           const std::function<void(unsigned)>* consume = nullptr) {
    std::unique_lock use(use_, std::try_to_lock);
    if (!use || threads_.empty()) {
      try {
        for (unsigned band = 0; band < bands; ++band) {
          body(band);
          if (consume) (*consume)(band);
        }
      } catch (...) {
        return false;
      }
      return true;
    }
    {
      std::lock_guard hold(mutex_);
      body_ = &body;
      bands_ = bands;
      next_ = 0;
      finished_ = 0;
      failed_ = false;
      band_done_.assign(bands, 0);
      ++generation_;
    }
    wake_.notify_all();
    if (!consume) {
      work();
    } else {
      for (unsigned wanted = 0; wanted < bands; ++wanted) {
        std::unique_lock hold(mutex_);
        if (next_ == wanted) {
          // Nobody has started it: waiting for a helper would only add the time it takes to wake.
          ++next_;
          hold.unlock();
          finish_band(wanted, body);
          hold.lock();
        }
        done_.wait(hold, [&] { return band_done_[wanted] != 0 || failed_; });
        if (failed_) {
          // Bands nobody has started are dropped; those under way are waited for, as they use the caller's data.
          finished_ += bands_ - next_;
          next_ = bands_;
          break;
        }
        hold.unlock();
        (*consume)(wanted);
      }
    }
    std::unique_lock hold(mutex_);
    done_.wait(hold, [this] { return finished_ == bands_; });
    body_ = nullptr;
    return !failed_;
  }

 private:
  // Runs one band and records its end.
  void finish_band(unsigned band, const std::function<void(unsigned)>& body) {
    bool threw = false;
    try {
      body(band);
    } catch (...) {
      threw = true;
    }
    {
      std::lock_guard hold(mutex_);
      failed_ = failed_ || threw;
      if (band < band_done_.size()) band_done_[band] = 1;
      ++finished_;
    }
    done_.notify_all();
  }

  RowWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned helpers = std::min(cores, 8u) - 1;
    for (unsigned i = 0; i < helpers; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // Takes bands until none is left.
  void work() {
    for (;;) {
      unsigned band = 0;
      const std::function<void(unsigned)>* body = nullptr;
      {
        std::lock_guard hold(mutex_);
        if (!body_ || next_ >= bands_) return;
        band = next_++;
        body = body_;
      }
      finish_band(band, *body);
    }
  }

  void serve() {
    name_current_thread("qm-resample");
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [&] { return generation_ != seen; });
        seen = generation_;
      }
      work();
    }
  }

  std::mutex use_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(unsigned)>* body_ = nullptr;
  unsigned bands_ = 0;
  unsigned next_ = 0;
  unsigned finished_ = 0;
  bool failed_ = false;
  std::uint64_t generation_ = 0;
  std::vector<char> band_done_;   // by band
  std::vector<std::thread> threads_;
};

}  // namespace

bool halves_first(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t target_width,
                  std::uint32_t target_height) {
  return source_width >= 2 * static_cast<std::uint64_t>(target_width) &&
         source_height >= 2 * static_cast<std::uint64_t>(target_height) && source_width >= 2 && source_height >= 2;
}

namespace {

void resample(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
              std::size_t source_stride, std::uint8_t* dst, std::uint32_t target_width, std::uint32_t target_height,
              const RowsReady* ready) {
  const bool halving = halves_first(source_width, source_height, target_width, target_height);
  const std::uint32_t width = halving ? (source_width + 1) / 2 : source_width;
  const std::uint32_t height = halving ? (source_height + 1) / 2 : source_height;
  Taps rows;
  Taps columns;
  if (height != target_height) rows = make_taps(height, target_height);
  if (width != target_width) columns = make_taps(width, target_width);
  const Job job{src,
                width,
                height,
                source_stride,
                dst,
                target_width,
                target_height,
                height != target_height ? &rows : nullptr,
                width != target_width ? &columns : nullptr,
                halving,
                source_width,
                source_height};

  // Small frames are not worth waking anyone.
  const std::size_t work = static_cast<std::size_t>(source_width) * target_height;
  if (work < (std::size_t{1} << 18) || target_height < 32) {
    run_rows(job, 0, target_height);
    if (ready) (*ready)(0, target_height);
    return;
  }
  RowWorkers& workers = RowWorkers::shared();
  // A few bands per thread even out threads that get less of the processor; handing rows on as they come wants
  // a few more, so the consumer's first wait is short.
  const unsigned per_thread = ready ? 4 : 3;
  const unsigned bands =
      std::min<unsigned>(static_cast<unsigned>(workers.helper_count() + 1) * per_thread, target_height / 8);
  const std::uint32_t band_rows = (target_height + bands - 1) / bands;
  auto band_begin = [band_rows, target_height](unsigned band) { return std::min(target_height, band * band_rows); };
  auto band_end = [&](unsigned band) { return std::min(target_height, band_begin(band) + band_rows); };
  const std::function<void(unsigned)> body = [&job, &band_begin, &band_end](unsigned band) {
    run_rows(job, band_begin(band), band_end(band));
  };
  const std::function<void(unsigned)> consume = [&](unsigned band) {
    if (band_begin(band) < band_end(band)) (*ready)(band_begin(band), band_end(band));
  };
  const bool done = workers.run(bands, body, ready ? &consume : nullptr);
  if (!done) throw std::bad_alloc();
}

}  // namespace

void resample_bgra_to_rgb(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
                          std::size_t source_stride, std::uint8_t* dst, std::uint32_t target_width,
                          std::uint32_t target_height) {
  resample(src, source_width, source_height, source_stride, dst, target_width, target_height, nullptr);
}

void resample_bgra_to_rgb(const std::uint8_t* src, std::uint32_t source_width, std::uint32_t source_height,
                          std::size_t source_stride, std::uint8_t* dst, std::uint32_t target_width,
                          std::uint32_t target_height, const RowsReady& ready) {
  resample(src, source_width, source_height, source_stride, dst, target_width, target_height, &ready);
}

}  // namespace qm::computer
