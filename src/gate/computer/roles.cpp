/*
 * Maps a UI Automation control type id onto the macOS role name this program reports, by the id's
 * position in a fixed table.
 */
#include "gate/computer/roles.hpp"

#include <array>

namespace qm::computer {

std::string_view role_for_control_type(std::int64_t control_type) {
  static constexpr std::array<std::string_view, 42> roles = {
      "AXButton",     "AXGroup",        "AXCheckBox",    "AXComboBox",    "AXTextField",
      "AXLink",       "AXImage",        "AXCell",        "AXList",        "AXMenu",
      "AXMenuBar",    "AXMenuItem",     "AXProgressIndicator", "AXRadioButton", "AXScrollBar",
      "AXSlider",     "AXIncrementor",  "AXGroup",       "AXTabGroup",    "AXRadioButton",
      "AXStaticText", "AXToolbar",      "AXHelp",        "AXOutline",     "AXRow",
      "AXUnknown",    "AXGroup",        "AXSlider",      "AXTable",       "AXCell",
      "AXTextArea",   "AXButton",       "AXWindow",      "AXGroup",       "AXGroup",
      "AXStaticText", "AXTable",        "AXGroup",       "AXUnknown",     "AXUnknown",
      "AXUnknown",    "AXSplitter",
  };
  // Ids start at 50000, so the table index is the offset: 50000 gives row 0, "AXButton", and 50041
  // gives row 41, "AXSplitter"; 49999 or 50042 falls outside and yields unknown_role.
  const std::int64_t row = control_type - 50000;
  if (row < 0 || row >= static_cast<std::int64_t>(roles.size())) return unknown_role;
  return roles[static_cast<std::size_t>(row)];
}

}  // namespace qm::computer
