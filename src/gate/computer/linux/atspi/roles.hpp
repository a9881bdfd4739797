#pragma once
// AT-SPI roles under the macOS-style names the executor reports on every desktop.
#include <cstdint>
#include <string_view>

namespace qm::computer::atspi {

// The role name of an AT-SPI role. Plain text objects are text fields or text areas by whether they hold more
// than one line. Roles with no counterpart are "AXUnknown".
std::string_view ax_role_name(std::uint32_t atspi_role, bool multi_line);

}  // namespace qm::computer::atspi
