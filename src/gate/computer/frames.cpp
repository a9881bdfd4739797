#include "gate/computer/frames.hpp"

#include <turbojpeg.h>

#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/resample.hpp"

namespace qm::computer {
namespace {

std::uint32_t scaled_side(double ratio, std::uint32_t side) {
  const double value = std::round(ratio * side);
  if (value < 1.0) return 1;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

// One compressor per thread, kept for the thread's life: tool calls run on a few pool threads.
class Compressor {
 public:
  Compressor() : handle_(tjInitCompress()) {}
  ~Compressor() {
    if (handle_) tjDestroy(handle_);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  std::optional<std::vector<std::uint8_t>> encode(const std::uint8_t* pixels, std::uint32_t width,
                                                  std::uint32_t height, std::size_t pitch, int pixel_format) {
    if (!handle_ || width > INT_MAX || height > INT_MAX || pitch > INT_MAX) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    int status = tjCompress2(handle_, pixels, static_cast<int>(width), static_cast<int>(pitch),
                             static_cast<int>(height), pixel_format, &jpeg, &size, TJSAMP_420, jpeg_quality, 0);
    if (status != 0 || !jpeg) {
      if (jpeg) tjFree(jpeg);
      return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> out;
    try {
      out.emplace(jpeg, jpeg + size);
    } catch (const std::bad_alloc&) {
    }
    tjFree(jpeg);
    return out;
  }

 private:
  tjhandle handle_;
};

Compressor& thread_compressor() {
  thread_local Compressor compressor;
  return compressor;
}

// A JPEG written from packed RGB rows handed over top to bottom, with the settings libturbojpeg's compressor uses
// for quality 80 and 4:2:0 (the same bytes as its one-call encode), so the encoding can start on the first rows of
// a frame while the rows below are still being resampled. libjpeg reports errors by jumping out of the failing
// call; every call goes through `attempt`, whose frame holds nothing that needs destroying.
class RowEncoder {
 public:
  RowEncoder(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = [](j_common_ptr info) {
      std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);
    };
    errors_.manager.output_message = [](j_common_ptr) {};
    created_ = attempt([](RowEncoder& self) { jpeg_create_compress(&self.info_); });
    if (!created_ || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return;
    output_.manager.init_destination = [](j_compress_ptr info) {
      Output& out = *reinterpret_cast<Output*>(info->dest);
      if (!out.data) grow(info, 256 * 1024);
      out.manager.next_output_byte = out.data;
      out.manager.free_in_buffer = out.capacity;
    };
    output_.manager.empty_output_buffer = [](j_compress_ptr info) -> boolean {
      Output& out = *reinterpret_cast<Output*>(info->dest);
      const std::size_t used = out.capacity;
      grow(info, 2 * out.capacity);
      out.manager.next_output_byte = out.data + used;
      out.manager.free_in_buffer = out.capacity - used;
      return TRUE;
    };
    output_.manager.term_destination = [](j_compress_ptr info) {
      Output& out = *reinterpret_cast<Output*>(info->dest);
      out.size = out.capacity - out.manager.free_in_buffer;
    };
    info_.dest = &output_.manager;
    ok_ = attempt([](RowEncoder& self) {
      self.info_.image_width = self.width_;
      self.info_.image_height = self.height_;
      self.info_.input_components = 3;
      self.info_.in_color_space = JCS_EXT_RGB;
      jpeg_set_defaults(&self.info_);
      jpeg_set_quality(&self.info_, jpeg_quality, TRUE);
      // Below quality 96 libturbojpeg takes the fast integer transform.
      self.info_.dct_method = jpeg_quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
      jpeg_set_colorspace(&self.info_, JCS_YCbCr);
      self.info_.comp_info[0].h_samp_factor = 2;
      self.info_.comp_info[0].v_samp_factor = 2;
      for (int c = 1; c < 3; ++c) {
        self.info_.comp_info[c].h_samp_factor = 1;
        self.info_.comp_info[c].v_samp_factor = 1;
      }
      jpeg_start_compress(&self.info_, TRUE);
    });
  }
  ~RowEncoder() {
    if (created_) jpeg_destroy_compress(&info_);
    std::free(output_.data);
  }
  RowEncoder(const RowEncoder&) = delete;
  RowEncoder& operator=(const RowEncoder&) = delete;

  // Rows begin … end − 1 of the image, `rows` pointing at the first; false once anything failed.
  bool write(const std::uint8_t* rows, std::uint32_t count) {
    if (!ok_) return false;
    pending_ = rows;
    pending_count_ = count;
    ok_ = attempt([](RowEncoder& self) {
      JSAMPROW pointers[16];
      const std::size_t pitch = static_cast<std::size_t>(self.width_) * 3;
      std::uint32_t done = 0;
      while (done < self.pending_count_) {
        const std::uint32_t step = std::min<std::uint32_t>(16, self.pending_count_ - done);
        for (std::uint32_t i = 0; i < step; ++i) {
          pointers[i] = const_cast<JSAMPROW>(self.pending_ + (done + i) * pitch);
        }
        const JDIMENSION written = jpeg_write_scanlines(&self.info_, pointers, step);
        if (written == 0) break;
        done += written;
      }
    });
    return ok_;
  }

  std::optional<std::vector<std::uint8_t>> finish() {
    if (!ok_ || info_.next_scanline != height_) return std::nullopt;
    if (!attempt([](RowEncoder& self) { jpeg_finish_compress(&self.info_); }) || !output_.data) return std::nullopt;
    try {
      return std::vector<std::uint8_t>(output_.data, output_.data + output_.size);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }

 private:
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };
  // The compressed bytes, in one block that grows by doubling.
  struct Output {
    jpeg_destination_mgr manager;
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };

  // Out of memory leaves through libjpeg's own error exit.
  static void grow(j_compress_ptr info, std::size_t capacity) {
    Output& out = *reinterpret_cast<Output*>(info->dest);
    auto* bigger = static_cast<unsigned char*>(std::realloc(out.data, capacity));
    if (!bigger) {
      info->err->msg_code = JERR_OUT_OF_MEMORY;
      info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    }
    out.data = bigger;
    out.capacity = capacity;
  }

  bool attempt(void (*step)(RowEncoder&)) {
    if (setjmp(errors_.jump) != 0) return false;
    step(*this);
    return true;
  }

  std::uint32_t width_;
  std::uint32_t height_;
  jpeg_compress_struct info_{};
  Errors errors_{};
  Output output_{};
  const std::uint8_t* pending_ = nullptr;
  std::uint32_t pending_count_ = 0;
  bool created_ = false;
  bool ok_ = false;
};

}  // namespace

std::vector<FrameSize> frame_ladder(std::uint32_t width, std::uint32_t height) {
  std::vector<FrameSize> sizes;
  const std::uint32_t longest = std::max(width, height);
  if (longest == 0) return sizes;
  std::uint32_t side = std::min(longest, ladder_first_side);
  for (;;) {
    const double ratio = static_cast<double>(side) / longest;
    FrameSize size{scaled_side(ratio, width), scaled_side(ratio, height)};
    if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    if (side <= ladder_last_side) break;
    const auto next = static_cast<std::uint32_t>(std::floor(side * 0.75));
    side = next >= ladder_last_side + 1 ? next : ladder_last_side;
  }
  return sizes;
}

std::expected<EncodedFrame, ToolError> encode_frame_ladder(std::uint32_t width, std::uint32_t height,
                                                           const EncodeStep& step) {
  for (FrameSize size : frame_ladder(width, height)) {
    std::optional<std::vector<std::uint8_t>> jpeg = step(size);
    if (jpeg && jpeg->size() <= frame_byte_cap) return EncodedFrame{std::move(*jpeg), size};
  }
  return std::unexpected(new_tool_error(ErrorCode::frame_too_large, msg::frame_too_large));
}

std::optional<std::vector<std::uint8_t>> encode_jpeg_step(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                                          std::uint32_t height, FrameSize size) {
  const std::size_t source_pitch = static_cast<std::size_t>(width) * 4;
  if (size.width == width && size.height == height) {
    // The same size takes the pixels unchanged; the encoder reads the fourth byte of none of them.
    return thread_compressor().encode(bgra.data(), width, height, source_pitch, TJPF_BGRX);
  }
  try {
    // Kept for the thread's next frame: a fresh buffer of a few megabytes costs its page faults on every capture.
    thread_local std::vector<std::uint8_t> rgb;
    rgb.resize(static_cast<std::size_t>(size.width) * size.height * 3);
    // Rows are encoded as the resampling finishes them.
    RowEncoder encoder(size.width, size.height);
    const std::size_t pitch = static_cast<std::size_t>(size.width) * 3;
    resample_bgra_to_rgb(bgra.data(), width, height, source_pitch, rgb.data(), size.width, size.height,
                         [&](std::uint32_t begin, std::uint32_t end) {
                           encoder.write(rgb.data() + begin * pitch, end - begin);
                         });
    return encoder.finish();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::expected<CapturedFrame, ToolError> pixels_to_jpeg(std::vector<std::uint8_t> bgra, std::int64_t width,
                                                       std::int64_t height, const Bounds& bounds) {
  auto incomplete = [] {
    return std::unexpected(new_tool_error(ErrorCode::capture_unavailable, msg::capture_incomplete_buffer));
  };
  if (width < 0 || height < 0) return incomplete();
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  // Width × 4 × height, where an overflow counts as more than any buffer holds.
  if (w > std::numeric_limits<std::uint32_t>::max() || h > std::numeric_limits<std::uint32_t>::max()) {
    return incomplete();
  }
  if (h != 0 && w * 4 > std::numeric_limits<std::uint64_t>::max() / h) return incomplete();
  if (w * 4 * h > bgra.size() / 4 * 4) return incomplete();

  const std::span<const std::uint8_t> pixels(bgra.data(), static_cast<std::size_t>(w * 4 * h));
  const auto source_width = static_cast<std::uint32_t>(w);
  const auto source_height = static_cast<std::uint32_t>(h);
  auto encoded = encode_frame_ladder(source_width, source_height, [&](FrameSize size) {
    return encode_jpeg_step(pixels, source_width, source_height, size);
  });
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  return CapturedFrame{std::move(encoded->jpeg), bounds, encoded->size};
}

std::expected<CapturedFrame, ToolError> capture_pixels(DesktopPlatform& platform,
                                                       const std::optional<WindowIdentity>& window) {
  const PlatformMessages& words = platform_messages();
  auto refuse = [](std::string_view message_template, std::initializer_list<std::string_view> values) {
    return std::unexpected(new_tool_error_formatted(ErrorCode::capture_unavailable, fill(message_template, values)));
  };

  if (!window) {
    const ScreenRect screen = platform.virtual_screen();
    if (screen.width < 2 || screen.height < 2) return refuse(words.capture_no_virtual_screen, {});
    auto pixels = platform.capture_screen(screen);
    if (!pixels) return refuse(words.capture_screen_not_composed, {});
    return pixels_to_jpeg(std::move(*pixels), screen.width, screen.height, to_bounds(screen));
  }

  const WindowId id = window->id;
  const std::string id_text = int_text(id);
  auto live = live_pinned_window(platform, *window);
  if (!live) return refuse(msg::capture_window_gone, {id_text});
  if (live->minimised) return refuse(msg::capture_minimised, {id_text});
  if (!live->rect) return refuse(words.capture_no_geometry, {id_text});
  const ScreenRect rect = *live->rect;
  if (rect.width <= 0 || rect.height <= 0) return refuse(msg::capture_no_area, {id_text});
  const ScreenRect screen = platform.virtual_screen();
  if (screen.width < 2 || screen.height < 2) return refuse(words.capture_no_virtual_screen, {});
  const bool overlaps = rect.x + rect.width > screen.x && rect.x < screen.x + screen.width &&
                        rect.y + rect.height > screen.y && rect.y < screen.y + screen.height;
  if (!overlaps) return refuse(msg::capture_off_screen, {id_text});
  if (auto refusal = refuse_foreign(platform, *live)) return std::unexpected(std::move(*refusal));
  if (rect.width > INT32_MAX || rect.height > INT32_MAX) return refuse(words.capture_window_not_composed, {id_text});
  auto pixels = platform.capture_window(id, static_cast<std::int32_t>(rect.width), static_cast<std::int32_t>(rect.height));
  if (!pixels) return refuse(words.capture_window_not_composed, {id_text});
  // The whole window rectangle is sent, neither cropped to the screen nor to a monitor.
  return pixels_to_jpeg(std::move(*pixels), rect.width, rect.height, to_bounds(rect));
}

}  // namespace qm::computer
