#pragma once
// A picture of an X window's lower left width × height pixels (where a window puts its web view, below its menu
// bar) as a PNG file. Kept apart so Xlib's macros never meet other headers.
#include <filesystem>

namespace qm::desktop_test {

bool write_window_png(unsigned long xid, int width, int height, const std::filesystem::path& file);

}  // namespace qm::desktop_test
