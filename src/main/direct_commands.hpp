#pragma once
#include "app/commands.hpp"

namespace qm::app {

inline constexpr std::string_view kBrowserBridgeRefusal =
    "A ponte local do navegador ainda não está disponível nesta plataforma.";

// The commands the program answers without a subsystem of their own: the channel stop, the browser-bridge refusals and the probe
// catalogue. The program's full table (program_commands.hpp) adds the operations of the other subsystems.
CommandTable direct_commands();

}  // namespace qm::app
