#pragma once
// Texts that name a facility of the desktop. Each platform has its own table with the same codes, placeholders and
// sentence shape; only the words for the platform's facilities differ. The core uses the table of the platform the
// program is built for.
#include <string_view>

namespace qm::computer {

struct PlatformMessages {
  std::string_view enumeration_aborted;        // desktop_error; {} = error number, hexadecimal
  std::string_view accessibility_unavailable;  // desktop_error; {} = error number, hexadecimal
  std::string_view no_virtual_desktop_input;   // desktop_error
  std::string_view injected_partially;         // desktop_error; {} = delivered, requested
  std::string_view foreground_refused;         // target_gone; {} = window id
  std::string_view no_element_at_point;        // target_gone; {} = x, y, error number, hexadecimal
  std::string_view window_not_accessible;      // forbidden_target; {} = window id
  std::string_view foreign_window;             // not_granted
  std::string_view open_refused;               // open_failed; {} = path, error number, signed decimal
  std::string_view capture_no_geometry;        // capture_unavailable; {} = window id
  std::string_view capture_no_virtual_screen;  // capture_unavailable
  std::string_view capture_window_not_composed;  // capture_unavailable; {} = window id
  std::string_view capture_screen_not_composed;  // capture_unavailable
};

extern const PlatformMessages windows_messages;
extern const PlatformMessages x11_messages;

// The table of this build's desktop.
const PlatformMessages& platform_messages();

}  // namespace qm::computer
