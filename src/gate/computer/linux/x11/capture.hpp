#pragma once
// Pixels of a window or of the screen as BGRA rows. The server is asked once to keep every top-level window's
// content in an off-screen pixmap (automatic Composite redirection), which is what lets a covered window, or one
// partly outside the screen, be read whole; MIT-SHM carries large images without copying them through the socket.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gate/computer/platform.hpp"
#include "gate/computer/linux/x11/connection.hpp"

namespace qm::computer::x11 {

// The layout of one image as the server returned it.
struct ImageLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bytes_per_line = 0;
  std::int32_t bits_per_pixel = 0;
  bool msb_first = false;
  unsigned long red_mask = 0;
  unsigned long green_mask = 0;
  unsigned long blue_mask = 0;
};

// Copies the image into BGRA rows at `out` (stride `out_stride` bytes). False for a pixel layout it cannot read
// (masks absent, or bits per pixel other than 8, 16, 24 or 32).
bool copy_to_bgra(const ImageLayout& layout, const std::uint8_t* data, std::uint8_t* out, std::size_t out_stride);

class Capturer {
 public:
  Capturer() = default;
  ~Capturer();
  Capturer(const Capturer&) = delete;
  Capturer& operator=(const Capturer&) = delete;

  // Redirects the root window's children once; false when the server has no Composite extension, in which case
  // windows are read from the screen as far as they are visible there.
  bool redirect(Session& session);
  // The outer frame of a client window, `rect` being where it lies now, as rect.width × rect.height pixels.
  std::optional<std::vector<std::uint8_t>> window(Session& session, xcb_window_t client, const ScreenRect& rect);
  std::optional<std::vector<std::uint8_t>> screen(Session& session, const ScreenRect& area);

 private:
  // Reads (x, y, width, height) of the drawable into `out` at (dst_x, dst_y) of a frame `out_width` wide.
  bool read(Session& session, Drawable drawable, Visual* visual, int depth, int x, int y, int width, int height,
            std::uint8_t* out, std::size_t out_stride);
  bool ensure_shared_memory(Session& session, std::size_t bytes);
  void release_shared_memory(Session& session);

  bool composite_ = false;
  bool shm_checked_ = false;
  bool shm_usable_ = false;
  XShmSegmentInfo segment_{};
  std::size_t segment_bytes_ = 0;
};

}  // namespace qm::computer::x11
