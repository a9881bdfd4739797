// Frame encoding of a screen capture: the resample + JPEG size ladder that screen.capture runs, against
// libturbojpeg alone encoding an image of the ladder's final size with the same settings, in the same run.
// Prints the median of 20 runs of each and their ratio (goal for 4K: at most 1.5), and the processor time of
// each (all threads of the process, so the ladder's resampling helpers count): on a machine busy with other work
// the wall times of a job split across threads swing with the scheduling, its processor time much less.
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "gate/computer/frames.hpp"
#include "gate/computer/resample.hpp"

namespace {

using qm::computer::FrameSize;

constexpr int runs = 20;

// Something like a desktop: soft gradients, flat panels, and patches of fine detail standing in for text.
std::vector<std::uint8_t> desktop_like_frame(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + 150 * x / width);
      p[1] = static_cast<std::uint8_t>(60 + 120 * y / height);
      p[2] = static_cast<std::uint8_t>(90 + 60 * (x + y) / (width + height));
      p[3] = 255;
    }
  }
  const std::uint32_t cell = width / 24;
  for (std::uint32_t panel = 0; panel < 40; ++panel) {
    const std::uint32_t left = random() % (width - 4 * cell);
    const std::uint32_t top = random() % (height - 3 * cell);
    const std::uint8_t shade = static_cast<std::uint8_t>(200 + random() % 56);
    for (std::uint32_t y = top; y < top + 3 * cell; ++y) {
      for (std::uint32_t x = left; x < left + 4 * cell; ++x) {
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        // Lines of glyph-sized marks on a light panel.
        const bool ink = (y - top) % 14 < 9 && (x - left) % 7 < 4 && random() % 3 == 0;
        p[0] = p[1] = p[2] = ink ? 30 : shade;
      }
    }
  }
  return pixels;
}

double processor_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
}

double bare_encode_ms(tjhandle compressor, const std::vector<std::uint8_t>& rgb, FrameSize size) {
  unsigned char* jpeg = nullptr;
  unsigned long bytes = 0;
  const auto start = std::chrono::steady_clock::now();
  tjCompress2(compressor, rgb.data(), static_cast<int>(size.width), static_cast<int>(size.width * 3),
              static_cast<int>(size.height), TJPF_RGB, &jpeg, &bytes, TJSAMP_420, qm::computer::jpeg_quality, 0);
  const auto end = std::chrono::steady_clock::now();
  tjFree(jpeg);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void run(std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> frame = desktop_like_frame(width, height);
  tjhandle compressor = tjInitCompress();

  std::vector<double> ladder_ms;
  std::vector<double> bare_ms;
  std::vector<double> ladder_cpu;
  std::vector<double> bare_cpu;
  FrameSize final_size;
  std::size_t final_bytes = 0;
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::uint8_t> copy = frame;  // the ladder takes its buffer over; the copy is not timed
    const double cpu_start = processor_ms();
    const auto start = std::chrono::steady_clock::now();
    auto captured = qm::computer::pixels_to_jpeg(std::move(copy), width, height, {0, 0, double(width), double(height)});
    const auto end = std::chrono::steady_clock::now();
    ladder_cpu.push_back(processor_ms() - cpu_start);
    if (!captured) {
      std::printf("%ux%u: the ladder failed: %s\n", width, height, captured.error().message.c_str());
      return;
    }
    ladder_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    if (i == 0) {
      final_size = captured->size;
      final_bytes = captured->jpeg.size();
      rgb.resize(static_cast<std::size_t>(final_size.width) * final_size.height * 3);
      qm::computer::resample_bgra_to_rgb(frame.data(), width, height, std::size_t{width} * 4, rgb.data(),
                                         final_size.width, final_size.height);
    }
    const double cpu_start_bare = processor_ms();
    bare_ms.push_back(bare_encode_ms(compressor, rgb, final_size));
    bare_cpu.push_back(processor_ms() - cpu_start_bare);
  }
  tjDestroy(compressor);

  const double ladder = median(ladder_ms);
  const double bare = median(bare_ms);
  const double cpu_ratio = median(ladder_cpu) / median(bare_cpu);
  std::printf("%4ux%-4u -> %4ux%-4u %7zu bytes  ladder %7.2f ms  bare encode %6.2f ms  ratio %5.2f"
              "   processor time ratio %5.2f\n",
              width, height, final_size.width, final_size.height, final_bytes, ladder, bare, ladder / bare, cpu_ratio);
}

}  // namespace

int main() {
  std::printf("capture frame encoding, median of %d runs (ratio = ladder / bare libturbojpeg encode at the final size)\n",
              runs);
  run(1920, 1080);
  run(3840, 2160);
  return 0;
}
