#pragma once
// Roles are reported with macOS accessibility role names whatever the desktop. A platform maps its own role
// vocabulary onto these names; the table of UI Automation control types is kept here for a Win32 layer.
#include <cstdint>
#include <string_view>

namespace qm::computer {

inline constexpr std::string_view secure_text_field_role = "AXSecureTextField";
inline constexpr std::string_view unknown_role = "AXUnknown";

// UI Automation control type ids 50000–50041; any other id is "AXUnknown".
std::string_view role_for_control_type(std::int64_t control_type);

}  // namespace qm::computer
