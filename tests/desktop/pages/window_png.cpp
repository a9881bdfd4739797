/*
 * Captures the bottom-left width × height pixels of an X window over its own display connection,
 * repacks them as 8-bit RGB rows, and writes them as a PNG with stb_image_write. It answers
 * whether a file was written.
 */
#include "pages/window_png.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wconversion"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace qm::desktop_test {

bool write_window_png(unsigned long xid, int width, int height, const std::filesystem::path& file) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XWindowAttributes attributes{};
  bool written = false;
  // The window must be at least as large as the requested area. Otherwise nothing is captured and
  // false is returned.
  if (XGetWindowAttributes(display, xid, &attributes) && attributes.width >= width && attributes.height >= height) {
    // Starting at row attributes.height - height takes the bottom rows. For example, an 800-tall
    // window with height 600 starts at row 200, and x 0 keeps the left edge.
    XImage* image = XGetImage(display, xid, 0, attributes.height - height, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
      // Three bytes per pixel, row after row from the top, matching the width * 3 stride given to
      // the writer.
      std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const unsigned long pixel = XGetPixel(image, x, y);
          auto* out = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
          out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
          out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
          out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
        }
      }
      // stbi_write_png returns 0 when it fails.
      written = stbi_write_png(file.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
      XDestroyImage(image);
    }
  }
  // Reached on every path once the display opened, so a refused or failed capture leaves no
  // connection open.
  XCloseDisplay(display);
  return written;
}

}  // namespace qm::desktop_test
