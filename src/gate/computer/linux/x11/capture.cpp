#include "gate/computer/linux/x11/capture.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "gate/computer/linux/x11/windows.hpp"

namespace qm::computer::x11 {
namespace {

// Below this size one XGetImage through the socket costs less than setting up shared memory.
constexpr std::size_t shared_memory_threshold = 64 * 1024;

std::uint8_t channel(std::uint32_t pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  std::uint32_t value = (pixel & static_cast<std::uint32_t>(mask)) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
  // Widen a short channel so its largest value becomes 255.
  const std::uint32_t top = (1u << bits) - 1;
  return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

std::uint32_t fetch_pixel(const std::uint8_t* at, int bytes, bool msb_first) {
  std::uint32_t pixel = 0;
  for (int b = 0; b < bytes; ++b) {
    const std::uint32_t byte = at[b];
    pixel |= msb_first ? byte << (8 * (bytes - 1 - b)) : byte << (8 * b);
  }
  return pixel;
}

}  // namespace

bool copy_to_bgra(const ImageLayout& layout, const std::uint8_t* data, std::uint8_t* out, std::size_t out_stride) {
  if (layout.width <= 0 || layout.height <= 0) return true;
  const auto width = static_cast<std::size_t>(layout.width);
  if (layout.bits_per_pixel == 32 && !layout.msb_first && layout.red_mask == 0xFF0000 &&
      layout.green_mask == 0xFF00 && layout.blue_mask == 0xFF) {
    // The usual 24- and 32-bit visuals: already blue, green, red, x in memory.
    for (std::int32_t y = 0; y < layout.height; ++y) {
      std::memcpy(out + static_cast<std::size_t>(y) * out_stride,
                  data + static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.bytes_per_line), width * 4);
    }
    return true;
  }
  if (layout.red_mask == 0 || layout.green_mask == 0 || layout.blue_mask == 0) return false;
  if (layout.bits_per_pixel != 8 && layout.bits_per_pixel != 16 && layout.bits_per_pixel != 24 &&
      layout.bits_per_pixel != 32) {
    return false;
  }
  const int bytes = layout.bits_per_pixel / 8;
  for (std::int32_t y = 0; y < layout.height; ++y) {
    const std::uint8_t* row = data + static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.bytes_per_line);
    std::uint8_t* target = out + static_cast<std::size_t>(y) * out_stride;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint32_t pixel = fetch_pixel(row + x * static_cast<std::size_t>(bytes), bytes, layout.msb_first);
      target[x * 4 + 0] = channel(pixel, layout.blue_mask);
      target[x * 4 + 1] = channel(pixel, layout.green_mask);
      target[x * 4 + 2] = channel(pixel, layout.red_mask);
      target[x * 4 + 3] = 0xFF;
    }
  }
  return true;
}

Capturer::~Capturer() {
  // The server drops its side of the segment when the connection closes; only the local mapping is ours.
  if (segment_.shmaddr) shmdt(segment_.shmaddr);
}

bool Capturer::redirect(Session& session) {
  if (!session.alive()) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 2;
  if (!XCompositeQueryExtension(session.display(), &event_base, &error_base)) return false;
  XCompositeQueryVersion(session.display(), &major, &minor);
  if (major == 0 && minor < 2) return false;  // window pixmaps arrived with 0.2
  ErrorTrap trap(session);
  XCompositeRedirectSubwindows(session.display(), session.root(), CompositeRedirectAutomatic);
  composite_ = trap.finish() == 0;
  return composite_;
}

bool Capturer::ensure_shared_memory(Session& session, std::size_t bytes) {
  if (!shm_checked_) {
    shm_checked_ = true;
    shm_usable_ = XShmQueryExtension(session.display());
  }
  if (!shm_usable_) return false;
  if (segment_.shmaddr && segment_bytes_ >= bytes) return true;
  release_shared_memory(session);

  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  segment_.shmid = id;
  segment_.shmaddr = static_cast<char*>(address);
  segment_.readOnly = False;
  ErrorTrap trap(session);
  XShmAttach(session.display(), &segment_);
  const bool attached = trap.finish() == 0;
  // Marked for removal now: it disappears once both sides have let go of it, however the process ends.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    // A server that cannot reach our memory (another machine, another user's namespace) is read by socket.
    shmdt(segment_.shmaddr);
    segment_ = {};
    shm_usable_ = false;
    return false;
  }
  segment_bytes_ = bytes;
  return true;
}

void Capturer::release_shared_memory(Session& session) {
  if (!segment_.shmaddr) return;
  if (session.alive()) {
    ErrorTrap trap(session);
    XShmDetach(session.display(), &segment_);
    trap.finish();
  }
  shmdt(segment_.shmaddr);
  segment_ = {};
  segment_bytes_ = 0;
}

bool Capturer::read(Session& session, Drawable drawable, Visual* visual, int depth, int x, int y, int width,
                    int height, std::uint8_t* out, std::size_t out_stride) {
  if (width <= 0 || height <= 0) return true;
  Display* display = session.display();
  ImageLayout layout;
  layout.width = width;
  layout.height = height;
  layout.red_mask = visual->red_mask;
  layout.green_mask = visual->green_mask;
  layout.blue_mask = visual->blue_mask;

  const std::size_t estimate = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (estimate >= shared_memory_threshold && ensure_shared_memory(session, estimate)) {
    XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment_,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image && static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(height) <= segment_bytes_) {
      image->data = segment_.shmaddr;
      ErrorTrap trap(session);
      const Bool got = XShmGetImage(display, drawable, image, x, y, AllPlanes);
      const bool ok = trap.finish() == 0 && got;
      bool copied = false;
      if (ok) {
        layout.bytes_per_line = image->bytes_per_line;
        layout.bits_per_pixel = image->bits_per_pixel;
        layout.msb_first = image->byte_order == MSBFirst;
        copied = copy_to_bgra(layout, reinterpret_cast<const std::uint8_t*>(image->data), out, out_stride);
      }
      image->data = nullptr;
      XDestroyImage(image);
      return ok && copied;
    }
    if (image) XDestroyImage(image);
  }

  ErrorTrap trap(session);
  XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  const bool ok = trap.finish() == 0 && image;
  bool copied = false;
  if (ok) {
    layout.bytes_per_line = image->bytes_per_line;
    layout.bits_per_pixel = image->bits_per_pixel;
    layout.msb_first = image->byte_order == MSBFirst;
    copied = copy_to_bgra(layout, reinterpret_cast<const std::uint8_t*>(image->data), out, out_stride);
  }
  if (image) XDestroyImage(image);
  return ok && copied;
}

std::optional<std::vector<std::uint8_t>> Capturer::window(Session& session, xcb_window_t client,
                                                          const ScreenRect& rect) {
  if (!session.alive() || rect.width <= 0 || rect.height <= 0) return std::nullopt;
  const xcb_window_t frame = root_children_of(session, std::span<const xcb_window_t>(&client, 1))[0];
  if (frame == 0) return std::nullopt;
  Display* display = session.display();

  XWindowAttributes attributes;
  {
    ErrorTrap trap(session);
    const Status got = XGetWindowAttributes(display, frame, &attributes);
    if (trap.finish() != 0 || !got) return std::nullopt;
  }
  // An unmapped frame (minimised, or on another desktop) has no content to read.
  if (attributes.map_state != IsViewable) return std::nullopt;

  // The frame's pixmap includes its border; the rectangle asked for is placed on it by screen position.
  const std::int64_t frame_x = attributes.x;
  const std::int64_t frame_y = attributes.y;
  const std::int64_t frame_width = attributes.width + 2 * attributes.border_width;
  const std::int64_t frame_height = attributes.height + 2 * attributes.border_width;
  const std::int64_t left = std::max<std::int64_t>(rect.x, frame_x);
  const std::int64_t top = std::max<std::int64_t>(rect.y, frame_y);
  const std::int64_t right = std::min<std::int64_t>(rect.x + rect.width, frame_x + frame_width);
  const std::int64_t bottom = std::min<std::int64_t>(rect.y + rect.height, frame_y + frame_height);

  const auto stride = static_cast<std::size_t>(rect.width) * 4;
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(rect.height), 0);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
  if (right <= left || bottom <= top) return pixels;
  std::uint8_t* target = pixels.data() + static_cast<std::size_t>(top - rect.y) * stride +
                         static_cast<std::size_t>(left - rect.x) * 4;
  const int x = static_cast<int>(left - frame_x);
  const int y = static_cast<int>(top - frame_y);
  const int width = static_cast<int>(right - left);
  const int height = static_cast<int>(bottom - top);

  if (composite_) {
    Pixmap pixmap = 0;
    {
      ErrorTrap trap(session);
      pixmap = XCompositeNameWindowPixmap(display, frame);
      if (trap.finish() != 0) pixmap = 0;
    }
    if (pixmap != 0) {
      // A pixmap has no visual of its own: its pixels follow the window's.
      const bool ok = read(session, pixmap, attributes.visual, attributes.depth, x, y, width, height, target, stride);
      ErrorTrap trap(session);
      XFreePixmap(display, pixmap);
      trap.finish();
      if (ok) return pixels;
      return std::nullopt;
    }
  }
  // Without redirection only what the screen shows of the window can be read, and only when it lies on it.
  if (!read(session, frame, attributes.visual, attributes.depth, x, y, width, height, target, stride)) {
    return std::nullopt;
  }
  return pixels;
}

std::optional<std::vector<std::uint8_t>> Capturer::screen(Session& session, const ScreenRect& area) {
  if (!session.alive() || area.width <= 0 || area.height <= 0) return std::nullopt;
  Display* display = session.display();
  const int screen = session.screen_number();
  const auto stride = static_cast<std::size_t>(area.width) * 4;
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(area.height));
  if (!read(session, session.root(), DefaultVisual(display, screen), DefaultDepth(display, screen),
            static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
            static_cast<int>(area.height), pixels.data(), stride)) {
    return std::nullopt;
  }
  return pixels;
}

}  // namespace qm::computer::x11
